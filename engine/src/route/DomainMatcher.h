#pragma once

#include <regex>
#include <string>
#include <unordered_set>
#include <vector>

namespace kelmora::engine {

// Matches a lower-cased host name against domain, suffix, keyword and regular-expression items.
// A suffix with a leading dot is a plain suffix; without one it matches the name itself and its subdomains.
class DomainMatcher {
public:
    void addDomain(const std::string& value) { m_domains.insert(value); }
    void addSuffix(const std::string& value);
    void addKeyword(const std::string& value) { m_keywords.push_back(value); }
    // Throws std::regex_error for an invalid expression.
    void addRegex(const std::string& value);

    [[nodiscard]] bool empty() const;
    [[nodiscard]] bool match(const std::string& host) const;

private:
    std::unordered_set<std::string> m_domains;
    std::vector<std::string> m_plainSuffixes;
    std::vector<std::string> m_keywords;
    std::vector<std::regex> m_regexes;
};

} // namespace kelmora::engine

#include "route/DomainMatcher.h"

namespace kelmora::engine {

void DomainMatcher::addSuffix(const std::string& value)
{
    if (!value.empty() && value.front() == '.') {
        m_plainSuffixes.push_back(value);
        return;
    }
    m_domains.insert(value);
    m_plainSuffixes.push_back("." + value);
}

void DomainMatcher::addRegex(const std::string& value)
{
    m_regexes.emplace_back(value, std::regex::ECMAScript | std::regex::optimize);
}

bool DomainMatcher::empty() const
{
    return m_domains.empty() && m_plainSuffixes.empty() && m_keywords.empty() && m_regexes.empty();
}

bool DomainMatcher::match(const std::string& host) const
{
    if (host.empty())
        return false;
    if (m_domains.count(host))
        return true;
    for (const std::string& suffix : m_plainSuffixes) {
        if (host.size() >= suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    }
    for (const std::string& keyword : m_keywords) {
        if (host.find(keyword) != std::string::npos)
            return true;
    }
    for (const std::regex& regex : m_regexes) {
        if (std::regex_search(host, regex))
            return true;
    }
    return false;
}

} // namespace kelmora::engine

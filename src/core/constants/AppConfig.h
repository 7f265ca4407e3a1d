#pragma once

#include "preference/PreferenceItem.h"

#include <QString>

// Every application setting with its default.
struct AppConfig {
    static inline const PreferenceItem<QString> prefVpnMode{QStringLiteral("pref_vpn_mode"), QStringLiteral("proxy")};
    static inline const PreferenceItem<QString> prefVpnDns{QStringLiteral("pref_vpn_dns"), QStringLiteral("8.8.8.8")};
    // The document's DNS server is reached through the selected configuration instead of directly.
    static inline const PreferenceItem<bool> prefVpnDnsThroughVpn{QStringLiteral("pref_vpn_dns_through_vpn"), false};
    static inline const PreferenceItem<QString> prefRoutingMode{QStringLiteral("pref_routing_mode"),
                                                                QStringLiteral("proxy")};
    static inline const PreferenceItem<QString> prefRoutingDomainStrategy{
        QStringLiteral("pref_routing_domain_strategy"), QStringLiteral("AsIs")};
    // Tunnel mode: nothing leaves around the tunnel, also once the engine has died, until the user disconnects.
    static inline const PreferenceItem<bool> prefVpnKillSwitch{QStringLiteral("pref_vpn_kill_switch"), false};
    static inline const PreferenceItem<bool> prefVpnBypassApps{QStringLiteral("pref_vpn_bypass_apps"), false};
    static inline const PreferenceItem<bool> prefAppSavePosition{QStringLiteral("pref_app_save_position"), false};
    static inline const PreferenceItem<bool> prefAutoUpdateSubscription{QStringLiteral("pref_auto_update_subscription"),
                                                                        true};
    static inline const PreferenceItem<QString> prefAutoUpdateInterval{QStringLiteral("pref_auto_update_interval"),
                                                                       QStringLiteral("1440")};
    // Where the core may download the geo databases from.
    static inline const PreferenceItem<QString> prefGeositeUrl{
        QStringLiteral("pref_geosite_url"),
        QStringLiteral("https://github.com/SagerNet/sing-geosite/releases/latest/download/geosite.db")};
    static inline const PreferenceItem<QString> prefGeoipUrl{
        QStringLiteral("pref_geoip_url"),
        QStringLiteral("https://github.com/SagerNet/sing-geoip/releases/latest/download/geoip.db")};
    // How many of the most recent application log lines are kept in memory.
    static inline const PreferenceItem<int> prefLogMaxLines{QStringLiteral("pref_log_max_lines"), 50000};
    // The addresses of the settings tab's links and sponsor block; the interface hides a link or the
    // sponsor block while its value is empty, which is the default until the project has its own pages.
    static inline const PreferenceItem<QString> prefCommunityUrl{QStringLiteral("pref_community_url"), QString()};
    static inline const PreferenceItem<QString> prefDonateUrl{QStringLiteral("pref_donate_url"), QString()};
    static inline const PreferenceItem<QString> prefHowToConnectUrl{QStringLiteral("pref_how_to_connect_url"),
                                                                    QString()};
    static inline const PreferenceItem<QString> prefSponsorUrl{QStringLiteral("pref_sponsor_url"), QString()};
    static inline const PreferenceItem<QString> prefSponsorCaption{QStringLiteral("pref_sponsor_caption"), QString()};
    // The address fetched through each configuration when its delay is tested.
    static inline const PreferenceItem<QString> prefLatencyTestUrl{
        QStringLiteral("pref_latency_test_url"), QStringLiteral("https://www.gstatic.com/generate_204")};
    // Base address of the provider-information service; empty switches the lookups off.
    static inline const PreferenceItem<QString> prefProviderInfoUrl{QStringLiteral("pref_provider_info_url"),
                                                                    QString()};
};

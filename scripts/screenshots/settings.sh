# The settings tab, its screens and dialogs, and the routing screens. Sourced by scripts/screenshot
# inside its theme loop (helpers: shoot, click, send_link; $WIDTH $HEIGHT $theme); starts on the
# connection screen and returns to it. Positions follow the 360-wide centred column: title strip 32,
# toolbar 50 (actions from the right edge, 36 wide), cards from y 102.
back() { click 26 57; sleep 0.5; }
escape() { xdotool key Escape; sleep 0.5; }
centre=$(( WIDTH / 2 ))
action() { click $(( WIDTH - 34 - $1 * 56 )) 57; } # toolbar action N from the right, 0-based

# Routing: the list, a new rule refused and saved, geo files, per-application rules, services.
escape
sleep 1
click "$centre" 378
shoot "$theme-routing"
action 2
sleep 0.5
shoot "$theme-routing-edit-new"
action 0
shoot "$theme-routing-edit-refused"
sleep 1
click "$centre" 126
xdotool type --delay 20 "Local sites"
click "$centre" 184
xdotool type --delay 20 "yandex.ru,vk.com"
shoot "$theme-routing-edit-filled"
action 0
sleep 0.5
shoot "$theme-routing-with-rule"
action 1
shoot "$theme-routing-data-source"
click "$centre" 130
shoot "$theme-routing-geosite-list"
escape
back
click "$centre" 124
shoot "$theme-routing-apps"
action 1
shoot "$theme-routing-apps-add-menu"
click $(( WIDTH - 110 )) 145
sleep 1.5
shoot "$theme-routing-apps-processes"
click "$centre" 200
sleep 0.5
shoot "$theme-routing-apps-with-rule"
click "$centre" 293
shoot "$theme-routing-app-edit"
back
back
back
click "$centre" 430
shoot "$theme-direct-services"
back

# Settings tab.
click $(( WIDTH / 2 + 75 )) $(( HEIGHT - 32 ))
sleep 0.5
click "$centre" 128
shoot "$theme-settings-url-schemes"
escape
xdotool mousemove "$(( X + centre ))" "$(( Y + 300 ))"
for _ in 1 2 3 4 5 6 7 8 9 10; do xdotool click 5; done
shoot "$theme-settings-bottom"
for _ in 1 2 3 4 5 6 7 8 9 10; do xdotool click 4; done
sleep 0.3

# Traffic settings with its two dialogs.
click "$centre" 253
shoot "$theme-settings-traffic"
click "$centre" 137
shoot "$theme-settings-traffic-dns"
escape
click "$centre" 227
shoot "$theme-settings-traffic-mode"
escape
back

# Application settings.
click "$centre" 306
shoot "$theme-settings-app"
back

# The log.
click "$centre" 359
shoot "$theme-settings-logs"
click $(( WIDTH - 34 - 40 )) 57
shoot "$theme-settings-logs-clear"
escape
# The save dialog where the desktop offers none: Qt's own, in Russian.
click $(( WIDTH - 34 )) 57
sleep 0.5
shoot "$theme-settings-logs-save"
escape
back

# Back to the connection tab.
click $(( WIDTH / 2 - 75 )) $(( HEIGHT - 32 ))
sleep 0.5

# The settings tab, its screens and dialogs, and the routing screens. Sourced by scripts/screenshot
# inside its theme loop (helpers: shoot, click, send_link; $WIDTH $HEIGHT $theme); starts on the
# connection screen and returns to it. Positions follow the 360-wide centred column: title strip 32,
# toolbar 50, cards from y 102.
back() { click 26 57; sleep 0.4; }
centre=$(( WIDTH / 2 ))

# Settings tab.
click $(( WIDTH / 2 + 75 )) $(( HEIGHT - 32 ))
sleep 0.5
click "$centre" 128
shoot "$theme-settings-url-schemes"
xdotool key Escape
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
xdotool key Escape
click "$centre" 227
shoot "$theme-settings-traffic-mode"
xdotool key Escape
back

# Application settings.
click "$centre" 306
shoot "$theme-settings-app"
back

# The log.
click "$centre" 359
shoot "$theme-settings-logs"
click $(( WIDTH - 16 - 18 - 56 )) 57
shoot "$theme-settings-logs-clear"
xdotool key Escape
back

# Back to the connection tab.
click $(( WIDTH / 2 - 75 )) $(( HEIGHT - 32 ))
sleep 0.5

# Shots of the window's own paths: the notice of a connect without a configuration, the file dialogs
# (import, log), the system-proxy question at start-up and on connect, and the window resized by its
# corner. Sourced by scripts/screenshot inside its theme loop (helpers shoot, click, click_item,
# send_link; window geometry X Y WIDTH HEIGHT): starts from the connection screen and returns to it.

click_item connectButton && shoot "$theme-connect-notice"
sleep 3

# Qt's own file dialog, as shown where the desktop offers none.
if click_item importMenu && click_item "Импорт из файла"; then
    shoot "$theme-import-file-dialog"
    xdotool key Escape
    sleep 0.5
fi
click $(( WIDTH / 2 + 75 )) $(( HEIGHT - 32 ))
sleep 0.8
if click_item logs; then
    sleep 0.8
    click_item selectAction && sleep 0.3
    shoot "$theme-logs-selectable"
    if click_item saveAction; then
        shoot "$theme-logs-save-dialog"
        xdotool key Escape
        sleep 0.5
    fi
    click_item backButton
    sleep 0.5
fi
click $(( WIDTH / 2 - 75 )) $(( HEIGHT - 32 ))
sleep 0.8

# Resized by the bottom-right corner to 600 x 800, then back.
corner_x=$(( X + WIDTH - 2 )) corner_y=$(( Y + HEIGHT - 2 ))
xdotool mousemove "$corner_x" "$corner_y" mousedown 1 mousemove $(( corner_x + 60 )) $(( corner_y + 75 )) \
    mousemove $(( corner_x + 120 )) $(( corner_y + 150 )) mouseup 1
sleep 0.5
saved_width=$WIDTH saved_height=$HEIGHT
eval "$(xdotool getwindowgeometry --shell "$(window_id)")"
shoot "$theme-resized"
xdotool mousemove $(( X + WIDTH - 2 )) $(( Y + HEIGHT - 2 )) mousedown 1 \
    mousemove $(( X + saved_width - 2 )) $(( Y + saved_height - 2 )) mouseup 1
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$(window_id)")"

# The system proxy switched on (in the profile's own GSettings keyfile): the question at start-up,
# skipped, then on connect, without "Пропустить".
kill "$app_pid"; wait "$app_pid" 2>/dev/null || true
mkdir -p "$profile/config/glib-2.0/settings"
printf "[system/proxy]\nmode='manual'\n" >"$profile/config/glib-2.0/settings/keyfile"
GSETTINGS_BACKEND=keyfile "$program" >>"$profile/log.txt" 2>&1 &
app_pid=$!
for _ in $(seq 100); do [ -n "$(window_id)" ] && break; sleep 0.1; done
sleep 2
eval "$(xdotool getwindowgeometry --shell "$(window_id)")"
shoot "$theme-proxy-dialog-start"
click_item skipButton
sleep 0.5
click_item connectButton && shoot "$theme-proxy-dialog-connect"
click_item disableButton
sleep 3

# Shots of sharing, the delay test and the live traffic: a configuration row's menu, its QR code, the
# rows after "Проверить задержку", and the speeds while connected. Sourced by scripts/screenshot inside
# its theme loop after connection.sh has imported configurations (helpers shoot, click_item; window
# geometry X Y WIDTH HEIGHT); starts from the connection screen and returns to it.

# Scrolled down to the configurations card, where the rows are.
xdotool mousemove $(( X + WIDTH / 2 )) $(( Y + HEIGHT / 2 ))
for _ in $(seq 6); do xdotool click 5; done
sleep 0.5
if click_item "Германия" 3; then
    shoot "$theme-connection-row-menu"
    if click_item qrCode; then
        shoot "$theme-qr-dialog"
        click_item closeButton || xdotool key Escape
        sleep 0.5
    else
        xdotool key Escape
    fi
fi

# The example servers cannot be reached from here: the rows show failures once the test has ended
# (five seconds at most for each).
if click_item latencyTest; then
    sleep 7
    shoot "$theme-connection-latency"
fi

# Connected (the example server is dialled only when something goes through it): the speed panel.
xdotool mousemove $(( X + WIDTH / 2 )) $(( Y + HEIGHT / 2 ))
for _ in $(seq 15); do xdotool click 4; done
sleep 0.5
if click_item connectButton; then
    sleep 3
    shoot "$theme-connection-live-traffic"
    click_item connectButton
    sleep 2
fi

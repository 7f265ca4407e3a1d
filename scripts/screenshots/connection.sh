# Shots of the connection screen with data, the configuration editor, the subscription editor and
# the subscription settings. Sourced by scripts/screenshot inside its theme loop: starts from the
# connection screen and returns to it.

# Some data, once: a few share links and a subscription with traffic and an announcement would need
# a server; share links alone fill the configurations card.
if [ "$theme" = "${themes_first:-dark}" ] || [ -z "${connection_data_done:-}" ]; then
    if [ -z "${connection_data_done:-}" ]; then
        for link in \
            "vless://0b1c2d3e-1111-2222-3333-444455556666@nl.example.com:443?security=reality&pbk=PUBKEY&sid=ab12&fp=chrome&type=ws&path=%2Fws&host=cdn.example.com#Нидерланды%20—%20Амстердам" \
            "trojan://secret@de.example.com:443?security=tls&sni=de.example.com#Германия" \
            "ss://$(printf 'aes-128-gcm:pass' | base64)@10.0.0.1:8388#Shadowsocks" \
            "vmess://$(printf '{"v":"2","ps":"VMess сервер","add":"vm.example.com","port":"443","id":"0b1c2d3e-1111-2222-3333-444455556666","aid":"0","net":"ws","path":"/v","host":"vm.example.com","tls":"tls"}' | base64 -w0)"; do
            send_link "kelmora://import/$link"
            sleep 1
            xdotool key Tab
            sleep 0.3
            xdotool key space
            sleep 2.5
        done
        connection_data_done=1
    fi
fi

# The connection screen opened by the last import sits on top: select the first row (hides the
# notice too) and shoot.
sleep 2
shoot connection-list

# The import menu and the more menu.
click $((X + WIDTH - 78)) $((Y + 36 + 25))
sleep 0.7
shoot connection-import-menu
xdotool key Escape
sleep 0.5
click $((X + WIDTH - 30)) $((Y + 36 + 25))
sleep 0.7
shoot connection-more-menu
xdotool key Escape
sleep 0.5

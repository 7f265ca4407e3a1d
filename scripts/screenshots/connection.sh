# Shots of the connection screen with data, its two menus, the configuration editor, the subscription
# editor and the subscription settings. Sourced by scripts/screenshot inside its theme loop (helpers
# shoot, click, send_link; window geometry X Y WIDTH HEIGHT): starts from the connection screen and
# returns to it.

# A subscription served on loopback, with traffic, expiry and a coloured announcement in its body.
sub_dir="$(mktemp -d)"
cat >"$sub_dir/sub.txt" <<'SUB'
#profile-title: Моя подписка
#subscription-userinfo: upload=1073741824; download=1610612736; total=10737418240; expire=1893456000
#announce: #FF4444Важно: #1A7BFFновые серверы уже доступны
#announce-url: https://example.com/news
vless://0b1c2d3e-1111-2222-3333-444455556666@fi.example.com:443?security=tls&type=grpc&serviceName=svc#Финляндия
trojan://secret@se.example.com:443?security=tls#Швеция
SUB
sub_port=$(( 20000 + RANDOM % 20000 ))
python3 -m http.server "$sub_port" --bind 127.0.0.1 --directory "$sub_dir" >/dev/null 2>&1 &
sub_pid=$!
sleep 1

# Answers the import question: the focus starts on "Отмена", the next button is "Да".
import_link() {
    send_link "kelmora://import/$1"
    sleep 1.2
    xdotool key Tab
    sleep 0.3
    xdotool key space
    sleep 2.5
}
import_link "vless://0b1c2d3e-1111-2222-3333-444455556666@nl.example.com:443?security=reality&pbk=PUBKEY&sid=ab12&fp=chrome&type=ws&path=%2Fws&host=cdn.example.com#%D0%9D%D0%B8%D0%B4%D0%B5%D1%80%D0%BB%D0%B0%D0%BD%D0%B4%D1%8B%20%E2%80%94%20%D0%90%D0%BC%D1%81%D1%82%D0%B5%D1%80%D0%B4%D0%B0%D0%BC%2C%20%D0%BE%D1%87%D0%B5%D0%BD%D1%8C%20%D0%B4%D0%BB%D0%B8%D0%BD%D0%BD%D0%BE%D0%B5%20%D0%B8%D0%BC%D1%8F%20%D1%81%D0%B5%D1%80%D0%B2%D0%B5%D1%80%D0%B0"
import_link "trojan://secret@de.example.com:443?security=tls&sni=de.example.com#Германия"
import_link "ss://$(printf 'aes-128-gcm:pass' | base64)@10.0.0.1:8388#Shadowsocks"
import_link "http://127.0.0.1:$sub_port/sub.txt"
kill "$sub_pid" 2>/dev/null || true
rm -rf "$sub_dir"
sleep 2
shoot "$theme-connection-list"

# The toolbar's menus: the more menu ("Ещё") at the right end, the import menu ("Импорт") before it.
click $(( WIDTH - 34 )) 57
shoot "$theme-connection-more-menu"
xdotool key Escape
sleep 0.4
click $(( WIDTH - 90 )) 57
shoot "$theme-connection-import-menu"
xdotool key Escape
sleep 0.4

# Scrolled to the end: the configurations card and the subscription below it.
xdotool mousemove $(( X + WIDTH / 2 )) $(( Y + HEIGHT / 2 ))
for _ in $(seq 15); do xdotool click 5; done
shoot "$theme-connection-scrolled"

# Back at the top: the information icon of the first configuration opens the editor.
for _ in $(seq 15); do xdotool click 4; done
sleep 0.5
click $(( WIDTH / 2 + 154 )) 565
shoot "$theme-config-edit"
xdotool mousemove $(( X + WIDTH / 2 )) $(( Y + HEIGHT / 2 ))
for _ in $(seq 10); do xdotool click 5; done
shoot "$theme-config-edit-security"
click 26 57
sleep 0.8

# The subscription's header (at the end of the list) opens its editor.
xdotool mousemove $(( X + WIDTH / 2 )) $(( Y + HEIGHT / 2 ))
for _ in $(seq 15); do xdotool click 5; done
sleep 0.5
click $(( WIDTH / 2 - 60 )) 296
shoot "$theme-sub-edit"
click 26 57
sleep 0.8

# The subscription settings, from the settings tab.
click $(( WIDTH / 2 + 75 )) $(( HEIGHT - 32 ))
sleep 0.8
click $(( WIDTH / 2 )) 200
shoot "$theme-sub-settings"
click 26 57
sleep 0.8
click $(( WIDTH / 2 - 75 )) $(( HEIGHT - 32 ))
sleep 0.8

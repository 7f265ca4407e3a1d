// A REALITY server for the engine's tests, built on the server library real REALITY servers run
// (github.com/xtls/reality): every connection goes through reality.Server with the configured X25519 private key,
// short IDs, server names and time window; an authenticated connection is forwarded to -upstream (the plain
// VLESS inbound of v2ray on loopback), anything else reaches the -dest camouflage site as the library decides.
//
//	reality-server -ready ready.json -dest 127.0.0.1:PORT -upstream 127.0.0.1:PORT -server-name camouflage.test
//	               [-short-id 0123456789abcdef ...] [-private-key BASE64URL] [-max-time-diff 1m]
//	               [-min-client-ver 26.3.27] [-max-client-ver X.Y.Z] [-dest-roots dest.pem]
//
// Without -private-key a fresh key is made. The ready file holds {"port": N, "public_key": "..."} once the server
// listens. Standard output gets one line per connection: "accepted ADDRESS" or the library's reason for passing
// it through ("REALITY: processed invalid connection from ...: authentication failed ...").
//
// -min-client-ver defaults to 26.3.27, the minimum an Xray-core 26 server sets when its configuration names none;
// "" sets no minimum. -dest-roots names the certificate the camouflage site's probes are checked against, so the
// library measures the site's post-handshake records as it does against a real site.
//
//go:debug default=go1.24
package main

import (
	"context"
	"crypto/ecdh"
	"crypto/rand"
	"encoding/base64"
	"encoding/hex"
	"encoding/json"
	"flag"
	"fmt"
	"io"
	"log"
	"net"
	"os"
	"strconv"
	"strings"

	"github.com/xtls/reality"
)

type listFlag []string

func (l *listFlag) String() string     { return strings.Join(*l, ",") }
func (l *listFlag) Set(v string) error { *l = append(*l, v); return nil }

func version(text string) []byte {
	if text == "" {
		return nil
	}
	parts := strings.Split(text, ".")
	if len(parts) != 3 {
		log.Fatalf("version %q is not X.Y.Z", text)
	}
	out := make([]byte, 3)
	for i, part := range parts {
		n, err := strconv.ParseUint(part, 10, 8)
		if err != nil {
			log.Fatalf("version %q: %v", text, err)
		}
		out[i] = byte(n)
	}
	return out
}

func writeAtomically(path string, content []byte) {
	if err := os.WriteFile(path+".tmp", content, 0o644); err != nil {
		log.Fatal(err)
	}
	if err := os.Rename(path+".tmp", path); err != nil {
		log.Fatal(err)
	}
}

func forward(client net.Conn, upstream string) {
	server, err := net.Dial("tcp", upstream)
	if err != nil {
		fmt.Printf("upstream %s: %v\n", upstream, err)
		return
	}
	defer server.Close()
	done := make(chan struct{}, 2)
	go func() { io.Copy(server, client); server.(*net.TCPConn).CloseWrite(); done <- struct{}{} }()
	go func() { io.Copy(client, server); done <- struct{}{} }()
	<-done
	<-done
}

func main() {
	listen := flag.String("listen", "127.0.0.1:0", "address to listen on")
	ready := flag.String("ready", "", "file to write {\"port\": N, \"public_key\": ...} to once listening")
	dest := flag.String("dest", "", "the camouflage site, host:port")
	upstream := flag.String("upstream", "", "where authenticated connections go, host:port")
	privateKey := flag.String("private-key", "", "X25519 private key, unpadded base64url (default: a fresh one)")
	maxTimeDiff := flag.Duration("max-time-diff", 0, "largest accepted difference of the client's clock (0: unchecked)")
	minClientVer := flag.String("min-client-ver", "26.3.27", "lowest accepted client version X.Y.Z (\"\": none)")
	maxClientVer := flag.String("max-client-ver", "", "highest accepted client version X.Y.Z (\"\": none)")
	destRoots := flag.String("dest-roots", "", "PEM file of the roots the camouflage site's certificate is checked against")
	show := flag.Bool("show", false, "print the library's own trace")
	var serverNames, shortIDs listFlag
	flag.Var(&serverNames, "server-name", "an accepted server name (repeatable)")
	flag.Var(&shortIDs, "short-id", "an accepted short ID, up to 16 hex digits (repeatable; \"\" is allowed)")
	flag.Parse()
	if *dest == "" || *upstream == "" || len(serverNames) == 0 {
		log.Fatal("-dest, -upstream and -server-name are required")
	}
	if len(shortIDs) == 0 {
		shortIDs = listFlag{""}
	}
	if *destRoots != "" {
		os.Setenv("SSL_CERT_FILE", *destRoots)
	}

	var key *ecdh.PrivateKey
	var err error
	if *privateKey != "" {
		raw, decodeErr := base64.RawURLEncoding.DecodeString(*privateKey)
		if decodeErr != nil {
			log.Fatalf("-private-key: %v", decodeErr)
		}
		key, err = ecdh.X25519().NewPrivateKey(raw)
	} else {
		key, err = ecdh.X25519().GenerateKey(rand.Reader)
	}
	if err != nil {
		log.Fatal(err)
	}

	config := &reality.Config{
		DialContext:            (&net.Dialer{}).DialContext,
		Show:                   *show,
		Type:                   "tcp",
		Dest:                   *dest,
		ServerNames:            map[string]bool{},
		PrivateKey:             key.Bytes(),
		MinClientVer:           version(*minClientVer),
		MaxClientVer:           version(*maxClientVer),
		MaxTimeDiff:            *maxTimeDiff,
		ShortIds:               map[[8]byte]bool{},
		SessionTicketsDisabled: true,
	}
	for _, name := range serverNames {
		config.ServerNames[name] = true
	}
	for _, text := range shortIDs {
		var id [8]byte
		if len(text) > 16 {
			log.Fatalf("short ID %q is longer than 16 hex digits", text)
		}
		if _, err := hex.Decode(id[:], []byte(text)); err != nil {
			log.Fatalf("short ID %q: %v", text, err)
		}
		config.ShortIds[id] = true
	}
	// reality.Server leaves the measuring of the site's post-handshake records to its caller.
	reality.DetectPostHandshakeRecordsLens(config)

	listener, err := net.Listen("tcp", *listen)
	if err != nil {
		log.Fatal(err)
	}
	if *ready != "" {
		content, _ := json.Marshal(map[string]any{
			"port":       listener.Addr().(*net.TCPAddr).Port,
			"public_key": base64.RawURLEncoding.EncodeToString(key.PublicKey().Bytes()),
		})
		writeAtomically(*ready, append(content, '\n'))
	}
	for {
		conn, err := listener.Accept()
		if err != nil {
			log.Fatal(err)
		}
		go func() {
			defer conn.Close()
			tlsConn, err := reality.Server(context.Background(), conn, config)
			if err != nil {
				fmt.Println(err)
				return
			}
			fmt.Printf("accepted %s\n", conn.RemoteAddr())
			forward(tlsConn, *upstream)
		}()
	}
}

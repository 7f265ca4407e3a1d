// A TLS server of Go's crypto/tls on loopback for the engine's tests: the camouflage site behind the REALITY
// server, and a plain TLS origin that records every ClientHello it receives (raw bytes, JA4 and the group the
// handshake settled on). It serves each connection concurrently, with a fresh RSA-2048 certificate for -names
// (written to -cert-out), either a recognisable page over HTTP/1.1 and HTTP/2, or, with -upstream, the decrypted
// stream forwarded to a TCP server (such as v2ray's plain VLESS inbound).
//
//	tls-peer -ready ready.json [-groups x25519 | x25519mlkem768,x25519] [-record hellos.jsonl]
//	         [-body TEXT] [-upstream 127.0.0.1:PORT] [-max-version 1.2] [-names localhost,example.test]
//
// The ready file holds {"port": N} once the server listens on the -listen address (port 0: any free port).
// -groups only narrows the groups: Go 1.24 keeps its own order among them, X25519MLKEM768 first, so
// "x25519mlkem768,x25519" prefers the hybrid group and "x25519" allows X25519 alone.
// Built in GOPATH mode, a program would get the behaviour of Go 1.20 (no X25519MLKEM768, RSA key exchange
// allowed); a peer must behave as Go 1.24 does.
//
//go:debug default=go1.24
package main

import (
	"crypto/rand"
	"crypto/rsa"
	"crypto/tls"
	"crypto/x509"
	"crypto/x509/pkix"
	"encoding/json"
	"encoding/pem"
	"flag"
	"fmt"
	"io"
	"log"
	"math/big"
	"net"
	"net/http"
	"os"
	"strings"
	"sync"
	"time"
)

var groupNames = map[string]tls.CurveID{
	"x25519":         tls.X25519,
	"x25519mlkem768": tls.X25519MLKEM768,
	"secp256r1":      tls.CurveP256,
	"secp384r1":      tls.CurveP384,
}

func certificate(names []string, certOut string) tls.Certificate {
	key, err := rsa.GenerateKey(rand.Reader, 2048)
	if err != nil {
		log.Fatal(err)
	}
	template := x509.Certificate{
		SerialNumber:          big.NewInt(time.Now().UnixNano()),
		Subject:               pkix.Name{CommonName: names[0]},
		NotBefore:             time.Now().Add(-time.Hour),
		NotAfter:              time.Now().Add(48 * time.Hour),
		DNSNames:              names,
		IPAddresses:           []net.IP{net.IPv4(127, 0, 0, 1)},
		KeyUsage:              x509.KeyUsageDigitalSignature | x509.KeyUsageKeyEncipherment | x509.KeyUsageCertSign,
		ExtKeyUsage:           []x509.ExtKeyUsage{x509.ExtKeyUsageServerAuth},
		BasicConstraintsValid: true,
		IsCA:                  true,
	}
	der, err := x509.CreateCertificate(rand.Reader, &template, &template, &key.PublicKey, key)
	if err != nil {
		log.Fatal(err)
	}
	if certOut != "" {
		writeAtomically(certOut, pem.EncodeToMemory(&pem.Block{Type: "CERTIFICATE", Bytes: der}))
	}
	return tls.Certificate{Certificate: [][]byte{der}, PrivateKey: key}
}

func writeAtomically(path string, content []byte) {
	if err := os.WriteFile(path+".tmp", content, 0o644); err != nil {
		log.Fatal(err)
	}
	if err := os.Rename(path+".tmp", path); err != nil {
		log.Fatal(err)
	}
}

// recorder appends one JSON line per connection to the -record file.
type recorder struct {
	mutex sync.Mutex
	file  *os.File
}

type helloRecord struct {
	JA4        string   `json:"ja4"`
	Hellos     []string `json:"hellos"` // every ClientHello of the connection, hex (two after a HelloRetryRequest)
	Group      string   `json:"group"`  // the key share group of the last ServerHello, as 4 hex digits
	HelloRetry bool     `json:"hello_retry"`
	KeyShares  []string `json:"key_shares"` // groups of the first hello's key shares
	ServerName bool     `json:"server_name"`
	Handshake  string   `json:"handshake"` // "ok" or the error
	SessionID  int      `json:"session_id_length"`
	Resumed    bool     `json:"resumed"` // the handshake resumed a session ticket of an earlier connection
}

func (r *recorder) write(record *helloRecord) {
	if r == nil {
		return
	}
	line, _ := json.Marshal(record)
	r.mutex.Lock()
	defer r.mutex.Unlock()
	r.file.Write(append(line, '\n'))
	r.file.Sync()
}

// recordingConn copies the handshake records each way until the handshake ends, so the hellos can be read back.
type recordingConn struct {
	net.Conn
	mutex    sync.Mutex
	in, out  []byte
	finished bool
}

const recordLimit = 1 << 16

func (c *recordingConn) Read(b []byte) (int, error) {
	n, err := c.Conn.Read(b)
	c.mutex.Lock()
	if !c.finished && len(c.in) < recordLimit {
		c.in = append(c.in, b[:n]...)
	}
	c.mutex.Unlock()
	return n, err
}

func (c *recordingConn) Write(b []byte) (int, error) {
	c.mutex.Lock()
	if !c.finished && len(c.out) < recordLimit {
		c.out = append(c.out, b...)
	}
	c.mutex.Unlock()
	return c.Conn.Write(b)
}

// handshakeMessages returns the handshake messages of type `kind` found in the leading plaintext handshake
// records of a stream.
func handshakeMessages(stream []byte, kind byte) [][]byte {
	var handshake []byte
	for len(stream) >= 5 {
		length := int(stream[3])<<8 | int(stream[4])
		if len(stream) < 5+length {
			break
		}
		if stream[0] == 22 {
			handshake = append(handshake, stream[5:5+length]...)
		} else if stream[0] != 20 {
			break // encrypted from here on
		}
		stream = stream[5+length:]
	}
	var messages [][]byte
	for len(handshake) >= 4 {
		length := int(handshake[1])<<16 | int(handshake[2])<<8 | int(handshake[3])
		if len(handshake) < 4+length {
			break
		}
		if handshake[0] == kind {
			messages = append(messages, handshake[:4+length])
		}
		handshake = handshake[4+length:]
	}
	return messages
}

// The special random of a HelloRetryRequest (RFC 8446 4.1.3).
const helloRetryRandom = "cf21ad74e59a6111be1d8c021e65b891c2a211167abb8c5e079e09e2c8a8339c"

func serverHelloGroup(message []byte) (group uint16, retry bool) {
	r := &reader{data: message}
	r.u8()
	r.u24()
	r.u16()
	random := r.bytes(32)
	retry = fmt.Sprintf("%x", random) == helloRetryRandom
	r.vector8()
	r.u16()
	r.u8()
	extensions := r.vector16()
	for len(extensions.data) > 0 && !extensions.err {
		typ := extensions.u16()
		body := extensions.vector16()
		if typ == 0x0033 && len(body.data) >= 2 {
			group = uint16(body.u16())
		}
	}
	return group, retry
}

func (c *recordingConn) record(handshakeErr error) *helloRecord {
	c.mutex.Lock()
	defer c.mutex.Unlock()
	c.finished = true
	record := &helloRecord{Handshake: "ok", Hellos: []string{}, KeyShares: []string{}}
	if handshakeErr != nil {
		record.Handshake = handshakeErr.Error()
	}
	for i, message := range handshakeMessages(c.in, 1) {
		record.Hellos = append(record.Hellos, fmt.Sprintf("%x", message))
		if i > 0 {
			continue
		}
		if hello, err := parseClientHello(message); err == nil {
			record.JA4 = ja4(hello)
			record.ServerName = hello.hasServerName
			record.SessionID = hello.sessionIDLength
			for _, g := range hello.keyShareGroups {
				record.KeyShares = append(record.KeyShares, fmt.Sprintf("%04x", g))
			}
		}
	}
	for _, message := range handshakeMessages(c.out, 2) {
		group, retry := serverHelloGroup(message)
		record.Group = fmt.Sprintf("%04x", group)
		record.HelloRetry = record.HelloRetry || retry
	}
	return record
}

func forward(client net.Conn, upstream string) {
	server, err := net.Dial("tcp", upstream)
	if err != nil {
		log.Printf("upstream %s: %v", upstream, err)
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
	ready := flag.String("ready", "", "file to write {\"port\": N} to once listening")
	certOut := flag.String("cert-out", "", "file to write the certificate (PEM) to")
	names := flag.String("names", "localhost", "comma-separated DNS names of the certificate")
	groups := flag.String("groups", "", "comma-separated key exchange groups the server accepts (default: all of Go's)")
	maxVersion := flag.String("max-version", "1.3", "highest TLS version: 1.3 or 1.2")
	recordPath := flag.String("record", "", "file to append one JSON line per connection to")
	body := flag.String("body", "kelmora test site", "page served to every HTTP request")
	upstream := flag.String("upstream", "", "forward the decrypted stream to this TCP address instead of serving HTTP")
	flag.Parse()

	config := &tls.Config{
		Certificates: []tls.Certificate{certificate(strings.Split(*names, ","), *certOut)},
		MinVersion:   tls.VersionTLS12,
		MaxVersion:   tls.VersionTLS13,
	}
	if *maxVersion == "1.2" {
		config.MaxVersion = tls.VersionTLS12
	}
	if *groups != "" {
		for _, name := range strings.Split(*groups, ",") {
			id, ok := groupNames[name]
			if !ok {
				log.Fatalf("unknown group %q", name)
			}
			config.CurvePreferences = append(config.CurvePreferences, id)
		}
	}
	var rec *recorder
	if *recordPath != "" {
		file, err := os.OpenFile(*recordPath, os.O_CREATE|os.O_WRONLY|os.O_APPEND, 0o644)
		if err != nil {
			log.Fatal(err)
		}
		rec = &recorder{file: file}
	}
	if *upstream == "" {
		config.NextProtos = []string{"h2", "http/1.1"}
	}

	listener, err := net.Listen("tcp", *listen)
	if err != nil {
		log.Fatal(err)
	}
	handler := http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		w.Header().Set("Content-Type", "text/plain; charset=utf-8")
		fmt.Fprintln(w, *body)
	})
	pages := &http.Server{Handler: handler, TLSConfig: config, ErrorLog: log.New(io.Discard, "", 0)}
	pageConns := make(chan net.Conn)
	go pages.Serve(&connListener{conns: pageConns, addr: listener.Addr()})

	if *ready != "" {
		port := listener.Addr().(*net.TCPAddr).Port
		writeAtomically(*ready, []byte(fmt.Sprintf("{\"port\": %d}\n", port)))
	}
	for {
		conn, err := listener.Accept()
		if err != nil {
			log.Fatal(err)
		}
		go func() {
			recording := &recordingConn{Conn: conn}
			tlsConn := tls.Server(recording, config)
			tlsConn.SetDeadline(time.Now().Add(20 * time.Second))
			err := tlsConn.Handshake()
			tlsConn.SetDeadline(time.Time{})
			record := recording.record(err)
			record.Resumed = err == nil && tlsConn.ConnectionState().DidResume
			rec.write(record)
			if err != nil {
				conn.Close()
				return
			}
			if *upstream != "" {
				defer tlsConn.Close()
				forward(tlsConn, *upstream)
				return
			}
			pageConns <- tlsConn
		}()
	}
}

// connListener hands the HTTP server connections whose TLS handshake has already been done and recorded.
type connListener struct {
	conns chan net.Conn
	addr  net.Addr
}

func (l *connListener) Accept() (net.Conn, error) { return <-l.conns, nil }
func (l *connListener) Close() error              { return nil }
func (l *connListener) Addr() net.Addr            { return l.addr }

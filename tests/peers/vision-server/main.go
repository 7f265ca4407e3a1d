// A VLESS server with the flow "xtls-rprx-vision" for the engine's tests, behind Go's crypto/tls (-security tls)
// or behind REALITY (-security reality, the server library real REALITY servers run). It reproduces a Vision
// server's side of the flow: the request must name the flow (UDP requests are refused; mux requests carry XUDP,
// see mux.go); the client's frames are taken apart and its inner ClientHello recognised; the target's first
// packets are padded; when the target answers with a TLS 1.3 ServerHello, the frame that carries its first
// application-data record ends with the direct command and everything after it goes over the raw TCP connection;
// the client's frame with the direct command switches the reading side to the raw connection as well. Targets are loopback addresses, "localhost"
// and the addresses of -allow only. Test equipment, not a proxy to deploy.
//
//	vision-server -ready ready.json -uuid UUID -report report.jsonl -security tls -cert-out cert.pem
//	vision-server -ready ready.json -uuid UUID -report report.jsonl -security reality -dest 127.0.0.1:PORT
//	              -server-name camouflage.test [-short-id HEX] [-min-client-ver 26.3.27] [-dest-roots dest.pem]
//
// With -allow-plain a request without flow is carried as plain VLESS (the benchmark's reference path); otherwise
// it is refused. The ready file holds {"port": N} (and "public_key" with REALITY). The outer TLS reads the client's records one at
// a time (a reader under it stops at each record's end), so nothing beyond the record that switches to the raw
// copy is ever taken by the TLS layer. The report gets one JSON line per connection: "uplink" and "downlink"
// ("direct": switched to the raw copy, "plain": padding ended without it, "padded": still padding at the end),
// "outer_records_read" and "outer_records_written" (by the outer TLS in all), "records_read_after_direct" and
// "records_written_after_direct" (by the outer TLS after each direction switched), "raw_up" and "raw_down" (bytes
// copied raw), or "error"; a mux connection's also "global_ids", "udp_targets", "datagrams_up" and
// "datagrams_down".
//
//go:debug default=go1.24
package main

import (
	"context"
	"crypto/ecdh"
	"crypto/ecdsa"
	"crypto/elliptic"
	"crypto/rand"
	"crypto/tls"
	"crypto/x509"
	"crypto/x509/pkix"
	"encoding/base64"
	"encoding/binary"
	"encoding/hex"
	"encoding/json"
	"encoding/pem"
	"errors"
	"flag"
	"fmt"
	"io"
	"log"
	"math/big"
	"net"
	"os"
	"strconv"
	"strings"
	"sync"
	"sync/atomic"
	"time"

	"github.com/xtls/reality"
)

// recordConn sits under the outer TLS: its reads stop at the end of each record (so the TLS layer never holds raw
// bytes that follow), and it counts the records read and the writes (one per record) of that layer.
type recordConn struct {
	*net.TCPConn
	need     int
	inHeader bool
	header   []byte
	read     atomic.Int64
	written  atomic.Int64
}

func (c *recordConn) Read(p []byte) (int, error) {
	if c.need == 0 {
		c.need, c.inHeader, c.header = 5, true, c.header[:0]
	}
	if len(p) > c.need {
		p = p[:c.need]
	}
	n, err := c.TCPConn.Read(p)
	c.need -= n
	if c.inHeader {
		c.header = append(c.header, p[:n]...)
		if c.need == 0 {
			c.read.Add(1)
			c.need, c.inHeader = int(binary.BigEndian.Uint16(c.header[3:5])), false
		}
	}
	return n, err
}

func (c *recordConn) Write(p []byte) (int, error) {
	c.written.Add(1)
	return c.TCPConn.Write(p)
}

type report struct {
	Target                    string `json:"target,omitempty"`
	Uplink                    string `json:"uplink"`
	Downlink                  string `json:"downlink"`
	OuterRecordsRead          int64  `json:"outer_records_read"`
	OuterRecordsWritten       int64  `json:"outer_records_written"`
	RecordsReadAfterDirect    int64  `json:"records_read_after_direct"`
	RecordsWrittenAfterDirect int64  `json:"records_written_after_direct"`
	RawUp                     int64  `json:"raw_up"`
	RawDown                   int64  `json:"raw_down"`
	Error                     string `json:"error,omitempty"`
	// A mux (XUDP) connection's: the global ID of each New frame (hex), the UDP targets its datagrams went to, and
	// the datagrams each way.
	GlobalIDs     []string `json:"global_ids,omitempty"`
	UDPTargets    []string `json:"udp_targets,omitempty"`
	DatagramsUp   int64    `json:"datagrams_up,omitempty"`
	DatagramsDown int64    `json:"datagrams_down,omitempty"`
}

var (
	reportMutex sync.Mutex
	reportPath  string
)

func writeReport(r *report) {
	line, _ := json.Marshal(r)
	reportMutex.Lock()
	defer reportMutex.Unlock()
	fmt.Println(string(line))
	if reportPath == "" {
		return
	}
	file, err := os.OpenFile(reportPath, os.O_APPEND|os.O_CREATE|os.O_WRONLY, 0o644)
	if err != nil {
		log.Print(err)
		return
	}
	defer file.Close()
	file.Write(append(line, '\n'))
}

// request is a VLESS request header; ok false while more bytes are needed.
type request struct {
	flow    string
	command byte
	target  string
	length  int
}

func parseRequest(b []byte, uuid []byte) (r request, complete bool, err error) {
	if len(b) < 18 {
		return r, false, nil
	}
	if b[0] != 0 {
		return r, false, fmt.Errorf("version %d", b[0])
	}
	if string(b[1:17]) != string(uuid) {
		return r, false, errors.New("unknown user")
	}
	addonsEnd := 18 + int(b[17])
	if len(b) < addonsEnd+1 {
		return r, false, nil
	}
	addons := b[18:addonsEnd]
	for len(addons) >= 2 {
		key, size := addons[0], int(addons[1])
		if len(addons) < 2+size {
			return r, false, errors.New("malformed addons")
		}
		if key == 0x0a {
			r.flow = string(addons[2 : 2+size])
		}
		addons = addons[2+size:]
	}
	r.command = b[addonsEnd]
	if r.command == 3 { // mux: no address, the server knows it as v1.mux.cool
		r.target, r.length = "v1.mux.cool", addonsEnd+1
		return r, true, nil
	}
	if len(b) < addonsEnd+4 {
		return r, false, nil
	}
	port := binary.BigEndian.Uint16(b[addonsEnd+1:])
	at := addonsEnd + 4
	var host string
	switch b[addonsEnd+3] {
	case 1:
		if len(b) < at+4 {
			return r, false, nil
		}
		host, at = net.IP(b[at:at+4]).String(), at+4
	case 2:
		if len(b) < at+1 || len(b) < at+1+int(b[at]) {
			return r, false, nil
		}
		host, at = string(b[at+1:at+1+int(b[at])]), at+1+int(b[at])
	case 3:
		if len(b) < at+16 {
			return r, false, nil
		}
		host, at = net.IP(b[at:at+16]).String(), at+16
	default:
		return r, false, fmt.Errorf("address type %d", b[addonsEnd+3])
	}
	r.target, r.length = net.JoinHostPort(host, strconv.Itoa(int(port))), at
	return r, true, nil
}

var (
	allowed    = map[string]bool{}
	allowPlain bool
)

// plainVless carries a request without flow as a VLESS server without Vision does (the benchmark's reference).
func plainVless(outer net.Conn, first []byte, targetAddress string, rep *report) {
	target, err := net.Dial("tcp", targetAddress)
	if err != nil {
		rep.Error = err.Error()
		return
	}
	defer target.Close()
	if _, err := outer.Write([]byte{0, 0}); err != nil {
		return
	}
	done := make(chan struct{})
	go func() {
		target.Write(first)
		io.Copy(target, outer)
		target.(*net.TCPConn).CloseWrite()
		close(done)
	}()
	io.Copy(outer, target)
	if closer, ok := outer.(interface{ CloseWrite() error }); ok {
		closer.CloseWrite()
	}
	<-done
}

func permitted(target string) bool {
	host, _, _ := net.SplitHostPort(target)
	ip := net.ParseIP(host)
	return host == "localhost" || (ip != nil && ip.IsLoopback()) || allowed[host]
}

type countingReader struct {
	r io.Reader
	n *int64
}

func (c countingReader) Read(p []byte) (int, error) {
	n, err := c.r.Read(p)
	atomic.AddInt64(c.n, int64(n))
	return n, err
}

func serve(raw *net.TCPConn, under *recordConn, outer net.Conn, uuid []byte) {
	rep := &report{Uplink: "padded", Downlink: "padded"}
	defer writeReport(rep)
	buffer := make([]byte, 32*1024)
	var received []byte
	var req request
	for {
		n, err := outer.Read(buffer)
		received = append(received, buffer[:n]...)
		complete, parseErr := false, error(nil)
		req, complete, parseErr = parseRequest(received, uuid)
		if parseErr != nil {
			rep.Error = parseErr.Error()
			return
		}
		if complete {
			break
		}
		if err != nil {
			rep.Error = "request: " + err.Error()
			return
		}
	}
	rep.Target = req.target
	switch {
	case req.flow == "" && allowPlain && req.command == 1 && permitted(req.target):
		rep.Uplink, rep.Downlink = "none", "none"
		plainVless(outer, received[req.length:], req.target, rep)
		return
	case req.flow != "xtls-rprx-vision":
		rep.Error = "flow " + strconv.Quote(req.flow) + " is not xtls-rprx-vision"
		return
	case req.command == 2:
		rep.Error = "xtls-rprx-vision doesn't support UDP"
		return
	case req.command == 3:
		serveMux(outer, received[req.length:], uuid, rep)
		return
	case req.command != 1:
		rep.Error = "command " + strconv.Itoa(int(req.command)) + " is not reproduced"
		return
	case !permitted(req.target):
		rep.Error = "target " + req.target + " is not on loopback nor allowed"
		return
	}
	dialed, err := net.Dial("tcp", req.target)
	if err != nil {
		rep.Error = err.Error()
		return
	}
	target := dialed.(*net.TCPConn)
	defer target.Close()

	var mutex sync.Mutex
	state := newTrafficState()
	un := &unpadder{uuid: uuid}
	pd := &padder{uuid: append([]byte(nil), uuid...), padding: true}
	var wait sync.WaitGroup
	wait.Add(2)
	go func() { // uplink
		defer wait.Done()
		defer target.CloseWrite()
		chunk := received[req.length:]
		for {
			if len(chunk) > 0 {
				mutex.Lock()
				content := chunk
				if un.state == "" || un.state == "start" || un.state == "frames" {
					content = un.feed(chunk)
				}
				state.filter(content)
				phase := un.state
				mutex.Unlock()
				if _, err := target.Write(content); err != nil {
					return
				}
				if phase == "direct" {
					rep.Uplink = "direct"
					at := under.read.Load()
					io.Copy(target, countingReader{raw, &rep.RawUp})
					rep.RecordsReadAfterDirect = under.read.Load() - at
					return
				}
				if phase == "plain" {
					rep.Uplink = "plain"
				}
			}
			n, err := outer.Read(buffer)
			chunk = buffer[:n]
			if n == 0 && err != nil {
				return
			}
		}
	}()
	go func() { // downlink
		defer wait.Done()
		piece := make([]byte, bufferSize)
		first := true
		for {
			n, err := target.Read(piece)
			if n > 0 {
				{
					mutex.Lock()
					out, switchNow := pd.pad(append([]byte(nil), piece[:n]...), state)
					stillPadding := pd.padding
					mutex.Unlock()
					if first {
						out = append([]byte{0, 0}, out...) // the response header: version 0, no addons
						first = false
					}
					if _, err := outer.Write(out); err != nil {
						return
					}
					if switchNow {
						// From here the target's bytes go to the raw connection as they come (splice on Linux).
						rep.Downlink = "direct"
						writtenAtDirect := under.written.Load()
						copied, _ := io.Copy(raw, target)
						rep.RawDown += copied
						raw.CloseWrite()
						rep.RecordsWrittenAfterDirect = under.written.Load() - writtenAtDirect
						return
					} else if !stillPadding {
						rep.Downlink = "plain"
					}
				}
			}
			if err != nil {
				if closer, ok := outer.(interface{ CloseWrite() error }); ok {
					closer.CloseWrite()
				}
				return
			}
		}
	}()
	wait.Wait()
	rep.OuterRecordsRead = under.read.Load()
	rep.OuterRecordsWritten = under.written.Load()
}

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

func selfSigned(certOut string) tls.Certificate {
	key, err := ecdsa.GenerateKey(elliptic.P256(), rand.Reader)
	if err != nil {
		log.Fatal(err)
	}
	template := &x509.Certificate{
		SerialNumber: big.NewInt(1),
		Subject:      pkix.Name{CommonName: "localhost"},
		DNSNames:     []string{"localhost"},
		IPAddresses:  []net.IP{net.ParseIP("127.0.0.1")},
		NotBefore:    time.Now().Add(-time.Hour),
		NotAfter:     time.Now().Add(24 * time.Hour),
		KeyUsage:     x509.KeyUsageDigitalSignature,
		ExtKeyUsage:  []x509.ExtKeyUsage{x509.ExtKeyUsageServerAuth},
	}
	der, err := x509.CreateCertificate(rand.Reader, template, template, &key.PublicKey, key)
	if err != nil {
		log.Fatal(err)
	}
	if certOut != "" {
		pemBytes := pem.EncodeToMemory(&pem.Block{Type: "CERTIFICATE", Bytes: der})
		if err := os.WriteFile(certOut, pemBytes, 0o644); err != nil {
			log.Fatal(err)
		}
	}
	return tls.Certificate{Certificate: [][]byte{der}, PrivateKey: key}
}

func parseUUID(text string) []byte {
	raw, err := hex.DecodeString(strings.ReplaceAll(text, "-", ""))
	if err != nil || len(raw) != 16 {
		log.Fatalf("-uuid %q is not a UUID", text)
	}
	return raw
}

func main() {
	listen := flag.String("listen", "127.0.0.1:0", "address to listen on")
	ready := flag.String("ready", "", "file to write {\"port\": N} to once listening")
	uuidText := flag.String("uuid", "", "the one user's UUID")
	security := flag.String("security", "tls", "tls or reality")
	certOut := flag.String("cert-out", "", "tls: file to write the server's certificate (PEM) to")
	tls12 := flag.Bool("tls12", false, "tls: speak TLS 1.2 at most")
	dest := flag.String("dest", "", "reality: the camouflage site, host:port")
	privateKey := flag.String("private-key", "", "reality: X25519 private key, unpadded base64url (default: fresh)")
	minClientVer := flag.String("min-client-ver", "26.3.27", "reality: lowest accepted client version (\"\": none)")
	destRoots := flag.String("dest-roots", "", "reality: PEM roots the camouflage site's certificate is checked against")
	shortID := flag.String("short-id", "0123456789abcdef", "reality: the accepted short ID")
	serverName := flag.String("server-name", "camouflage.test", "reality: the accepted server name")
	flag.StringVar(&reportPath, "report", "", "file to append one JSON line per connection to")
	flag.BoolVar(&allowPlain, "allow-plain", false, "also carry requests without flow, as plain VLESS (a reference)")
	allow := flag.String("allow", "", "comma-separated addresses also accepted as targets (a test's own namespace)")
	flag.Parse()
	for _, host := range strings.Split(*allow, ",") {
		if host != "" {
			allowed[host] = true
		}
	}
	uuid := parseUUID(*uuidText)

	readyContent := map[string]any{}
	var wrap func(*recordConn) (net.Conn, error)
	switch *security {
	case "tls":
		config := &tls.Config{Certificates: []tls.Certificate{selfSigned(*certOut)}, SessionTicketsDisabled: true}
		if *tls12 {
			config.MaxVersion = tls.VersionTLS12
		}
		wrap = func(c *recordConn) (net.Conn, error) {
			conn := tls.Server(c, config)
			return conn, conn.Handshake()
		}
	case "reality":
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
		var id [8]byte
		if _, err := hex.Decode(id[:], []byte(*shortID)); err != nil {
			log.Fatalf("-short-id: %v", err)
		}
		config := &reality.Config{
			DialContext:            (&net.Dialer{}).DialContext,
			Type:                   "tcp",
			Dest:                   *dest,
			ServerNames:            map[string]bool{*serverName: true},
			PrivateKey:             key.Bytes(),
			MinClientVer:           version(*minClientVer),
			ShortIds:               map[[8]byte]bool{id: true},
			SessionTicketsDisabled: true,
		}
		reality.DetectPostHandshakeRecordsLens(config)
		readyContent["public_key"] = base64.RawURLEncoding.EncodeToString(key.PublicKey().Bytes())
		wrap = func(c *recordConn) (net.Conn, error) {
			return reality.Server(context.Background(), c, config)
		}
	default:
		log.Fatalf("-security %q is neither tls nor reality", *security)
	}

	listener, err := net.Listen("tcp", *listen)
	if err != nil {
		log.Fatal(err)
	}
	readyContent["port"] = listener.Addr().(*net.TCPAddr).Port
	if *ready != "" {
		content, _ := json.Marshal(readyContent)
		if err := os.WriteFile(*ready+".tmp", append(content, '\n'), 0o644); err != nil {
			log.Fatal(err)
		}
		if err := os.Rename(*ready+".tmp", *ready); err != nil {
			log.Fatal(err)
		}
	}
	for {
		conn, err := listener.Accept()
		if err != nil {
			log.Fatal(err)
		}
		go func() {
			defer conn.Close()
			raw := conn.(*net.TCPConn)
			under := &recordConn{TCPConn: raw}
			outer, err := wrap(under)
			if err != nil {
				writeReport(&report{Error: "handshake: " + err.Error()})
				return
			}
			serve(raw, under, outer, uuid)
		}()
	}
}

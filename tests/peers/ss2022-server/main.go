// A Shadowsocks 2022 server for the engine's tests: one pre-shared key, TCP and UDP on one loopback port, traffic
// forwarded to loopback targets only. Written from the Shadowsocks 2022 edition's description and what servers of
// the protocol do; it is test equipment, not a proxy to deploy. With an original AEAD method (aes-128-gcm,
// aes-256-gcm, chacha20-ietf-poly1305) it speaks that format over TCP through the same stream code instead, for
// the benchmark's like-for-like comparison.
package main

import (
	"crypto/aes"
	"crypto/cipher"
	"crypto/md5"
	"crypto/rand"
	"crypto/sha1"
	"encoding/base64"
	"encoding/binary"
	"errors"
	"flag"
	"fmt"
	"io"
	"log"
	"net"
	"os"
	"strconv"
	"sync"
	"time"

	"golang.org/x/crypto/chacha20poly1305"
	"golang.org/x/crypto/hkdf"
	"lukechampine.com/blake3"
)

const (
	typeClient     = 0
	typeServer     = 1
	maxChunk       = 0xffff
	legacyMaxChunk = 0x3fff
	maxClockSkew   = 30
	saltLifetime   = 60 * time.Second
	udpIdleTimeout = 60 * time.Second
)

type server struct {
	method string
	psk    []byte
	aead   func(key []byte) (cipher.AEAD, error)
	fault  string

	saltsMu sync.Mutex
	salts   map[string]time.Time

	sessionsMu sync.Mutex
	sessions   map[uint64]*udpSession
}

func newAESGCM(key []byte) (cipher.AEAD, error) {
	block, err := aes.NewCipher(key)
	if err != nil {
		return nil, err
	}
	return cipher.NewGCM(block)
}

func (s *server) subkey(salt []byte) []byte {
	material := append(append([]byte{}, s.psk...), salt...)
	out := make([]byte, len(s.psk))
	blake3.DeriveKey(out, "shadowsocks 2022 session subkey", material)
	return out
}

func (s *server) chacha() bool { return s.method == "2022-blake3-chacha20-poly1305" }

// Every received salt is kept for a minute: one that comes again is a replay.
func (s *server) freshSalt(salt []byte) bool {
	s.saltsMu.Lock()
	defer s.saltsMu.Unlock()
	now := time.Now()
	for k, t := range s.salts {
		if now.Sub(t) > saltLifetime {
			delete(s.salts, k)
		}
	}
	if _, seen := s.salts[string(salt)]; seen {
		return false
	}
	s.salts[string(salt)] = now
	return true
}

func (s *server) timestamp() uint64 {
	now := time.Now().Unix()
	if s.fault == "stale-time" {
		now -= 120
	}
	return uint64(now)
}

func checkTime(ts uint64) error {
	diff := time.Now().Unix() - int64(ts)
	if diff > maxClockSkew || diff < -maxClockSkew {
		return fmt.Errorf("timestamp %d off by %d s", ts, diff)
	}
	return nil
}

// Only loopback targets: the peer never sends anything off this machine.
func loopbackTarget(host string, port uint16) (string, error) {
	ip := net.ParseIP(host)
	if host == "localhost" {
		ip = net.IPv4(127, 0, 0, 1)
	}
	if ip == nil || !ip.IsLoopback() {
		return "", fmt.Errorf("target %s is not a loopback address", host)
	}
	return net.JoinHostPort(ip.String(), strconv.Itoa(int(port))), nil
}

// readAddress reads a SOCKS5 address (ATYP 1 IPv4, 3 domain, 4 IPv6, then the port) and gives the rest.
func readAddress(b []byte) (host string, port uint16, rest []byte, err error) {
	if len(b) < 1 {
		return "", 0, nil, errors.New("no address")
	}
	switch b[0] {
	case 1:
		if len(b) < 7 {
			return "", 0, nil, errors.New("short IPv4 address")
		}
		return net.IP(b[1:5]).String(), binary.BigEndian.Uint16(b[5:7]), b[7:], nil
	case 3:
		if len(b) < 2 || len(b) < 2+int(b[1])+2 {
			return "", 0, nil, errors.New("short domain")
		}
		n := int(b[1])
		return string(b[2 : 2+n]), binary.BigEndian.Uint16(b[2+n : 4+n]), b[4+n:], nil
	case 4:
		if len(b) < 19 {
			return "", 0, nil, errors.New("short IPv6 address")
		}
		return net.IP(b[1:17]).String(), binary.BigEndian.Uint16(b[17:19]), b[19:], nil
	}
	return "", 0, nil, fmt.Errorf("address type %d", b[0])
}

func writeAddress(addr *net.UDPAddr) []byte {
	var out []byte
	if ip4 := addr.IP.To4(); ip4 != nil {
		out = append([]byte{1}, ip4...)
	} else {
		out = append([]byte{4}, addr.IP.To16()...)
	}
	return binary.BigEndian.AppendUint16(out, uint16(addr.Port))
}

// chunkReader opens the chunks of one direction: a 12-byte little-endian counter as nonce, +1 per operation.
type chunkReader struct {
	r     io.Reader
	aead  cipher.AEAD
	nonce [12]byte
}

func increment(nonce []byte) {
	for i := range nonce {
		nonce[i]++
		if nonce[i] != 0 {
			return
		}
	}
}

func (c *chunkReader) read(size int) ([]byte, error) {
	buf := make([]byte, size+16)
	if _, err := io.ReadFull(c.r, buf); err != nil {
		return nil, err
	}
	plain, err := c.aead.Open(buf[:0], c.nonce[:], buf, nil)
	increment(c.nonce[:])
	return plain, err
}

type chunkWriter struct {
	aead  cipher.AEAD
	nonce [12]byte
}

func (c *chunkWriter) seal(out, plain []byte) []byte {
	out = c.aead.Seal(out, c.nonce[:], plain, nil)
	increment(c.nonce[:])
	return out
}

// legacy: the method is one of the original AEAD methods, served through the same stream code so that a
// benchmark compares the two formats and not two servers.
func (s *server) legacy() bool {
	return s.method == "aes-128-gcm" || s.method == "aes-256-gcm" || s.method == "chacha20-ietf-poly1305"
}

// The original AEAD format's session subkey: HKDF-SHA1 of the key with the salt, info "ss-subkey".
func (s *server) legacySubkey(salt []byte) []byte {
	out := make([]byte, len(s.psk))
	io.ReadFull(hkdf.New(sha1.New, s.psk, salt, []byte("ss-subkey")), out)
	return out
}

// The original format's key from a password (OpenSSL's EVP_BytesToKey with MD5, one round per 16 bytes).
func bytesToKey(password string, size int) []byte {
	var key, previous []byte
	for len(key) < size {
		sum := md5.Sum(append(append([]byte{}, previous...), password...))
		previous = sum[:]
		key = append(key, previous...)
	}
	return key[:size]
}

// readRequest reads what comes before the client's payload: the 2022 fixed and variable headers, or in the
// original format the chunks that hold the destination. It gives the target, the payload that came with the
// header, and the reader of the rest.
func (s *server) readRequest(conn net.Conn, salt []byte) (target string, payload []byte, reader *chunkReader, err error) {
	if s.legacy() {
		aead, _ := s.aead(s.legacySubkey(salt))
		reader = &chunkReader{r: conn, aead: aead}
		var request []byte
		for {
			length, err := reader.read(2)
			if err != nil {
				return "", nil, nil, fmt.Errorf("request: %v", err)
			}
			size := int(binary.BigEndian.Uint16(length))
			if size > legacyMaxChunk {
				return "", nil, nil, fmt.Errorf("request: chunk of %d bytes", size)
			}
			chunk, err := reader.read(size)
			if err != nil {
				return "", nil, nil, fmt.Errorf("request: %v", err)
			}
			request = append(request, chunk...)
			host, port, rest, err := readAddress(request)
			if err != nil && len(request) < 1+1+255+2 {
				continue // the destination goes on in the next chunk
			}
			if err != nil {
				return "", nil, nil, fmt.Errorf("bad destination: %v", err)
			}
			target, err = loopbackTarget(host, port)
			return target, rest, reader, err
		}
	}
	aead, _ := s.aead(s.subkey(salt))
	reader = &chunkReader{r: conn, aead: aead}
	fixed, err := reader.read(1 + 8 + 2)
	if err != nil {
		return "", nil, nil, fmt.Errorf("fixed header: %v", err)
	}
	if fixed[0] != typeClient {
		return "", nil, nil, fmt.Errorf("header type %d", fixed[0])
	}
	if err := checkTime(binary.BigEndian.Uint64(fixed[1:9])); err != nil {
		return "", nil, nil, err
	}
	variable, err := reader.read(int(binary.BigEndian.Uint16(fixed[9:11])))
	if err != nil {
		return "", nil, nil, fmt.Errorf("variable header: %v", err)
	}
	host, port, rest, err := readAddress(variable)
	if err != nil || len(rest) < 2 {
		return "", nil, nil, fmt.Errorf("bad destination: %v", err)
	}
	padding := int(binary.BigEndian.Uint16(rest[:2]))
	if len(rest) < 2+padding {
		return "", nil, nil, errors.New("padding beyond the header")
	}
	payload = rest[2+padding:]
	if padding == 0 && len(payload) == 0 {
		return "", nil, nil, errors.New("neither padding nor payload")
	}
	target, err = loopbackTarget(host, port)
	if err == nil {
		log.Printf("tcp %s padding %d", target, padding)
	}
	return target, payload, reader, err
}

func (s *server) serveTCP(conn net.Conn) {
	defer conn.Close()
	saltSize := len(s.psk)
	salt := make([]byte, saltSize)
	if _, err := io.ReadFull(conn, salt); err != nil {
		return
	}
	if !s.freshSalt(salt) {
		log.Printf("tcp: salt repeated")
		return
	}
	target, payload, reader, err := s.readRequest(conn, salt)
	if err != nil {
		log.Printf("tcp: %v", err)
		return
	}
	if s.legacy() {
		log.Printf("tcp %s", target)
	}
	upstream, err := net.Dial("tcp", target)
	if err != nil {
		log.Printf("tcp: %v", err)
		return
	}
	defer upstream.Close()
	if _, err := upstream.Write(payload); err != nil {
		return
	}

	done := make(chan struct{})
	go func() {
		defer close(done)
		for {
			length, err := reader.read(2)
			if err != nil {
				break
			}
			size := int(binary.BigEndian.Uint16(length))
			if s.legacy() && size > legacyMaxChunk {
				log.Printf("tcp: chunk of %d bytes", size)
				break
			}
			chunk, err := reader.read(size)
			if err != nil {
				break
			}
			if _, err := upstream.Write(chunk); err != nil {
				break
			}
		}
		upstream.(*net.TCPConn).CloseWrite()
	}()

	// The response: salt, then in the 2022 format the fixed header with the request's salt and the first
	// payload's length, then the first payload, in one write. The original format has no response header and
	// smaller chunks; the loop is the same.
	responseSalt := make([]byte, saltSize)
	rand.Read(responseSalt)
	var waead cipher.AEAD
	chunkSize := maxChunk
	if s.legacy() {
		waead, _ = s.aead(s.legacySubkey(responseSalt))
		chunkSize = legacyMaxChunk
	} else {
		waead, _ = s.aead(s.subkey(responseSalt))
	}
	writer := &chunkWriter{aead: waead}
	buf := make([]byte, chunkSize)
	headerSent := false
	for {
		n, err := upstream.Read(buf)
		if n > 0 {
			var out []byte
			if !headerSent {
				headerSent = true
				out = append(out, responseSalt...)
				if s.legacy() {
					out = writer.seal(out, binary.BigEndian.AppendUint16(nil, uint16(n)))
				} else {
					header := []byte{typeServer}
					header = binary.BigEndian.AppendUint64(header, s.timestamp())
					requestSalt := append([]byte{}, salt...)
					if s.fault == "wrong-salt" {
						requestSalt[0] ^= 0xff
					}
					header = append(header, requestSalt...)
					header = binary.BigEndian.AppendUint16(header, uint16(n))
					out = writer.seal(out, header)
				}
			} else {
				out = writer.seal(out, binary.BigEndian.AppendUint16(nil, uint16(n)))
			}
			out = writer.seal(out, buf[:n])
			if _, err := conn.Write(out); err != nil {
				break
			}
		}
		if err != nil {
			break
		}
	}
	conn.(*net.TCPConn).CloseWrite()
	<-done
}

// One client UDP session: its packet numbers, our own session towards it, and one socket for its targets.
type udpSession struct {
	clientID     uint64
	serverID     uint64
	nextPacketID uint64
	clientCipher cipher.AEAD // AES methods: opens the client's bodies
	serverCipher cipher.AEAD // AES methods: seals ours
	window       map[uint64]bool
	clientMu     sync.Mutex
	client       *net.UDPAddr // where the client's last good packet came from
	socket       *net.UDPConn
	lastSeen     time.Time
}

func randomU64() uint64 {
	var b [8]byte
	rand.Read(b[:])
	return binary.BigEndian.Uint64(b[:])
}

func (s *server) serveUDP(listener *net.UDPConn) {
	var block cipher.Block
	var xaead cipher.AEAD
	if s.chacha() {
		xaead, _ = chacha20poly1305.NewX(s.psk)
	} else {
		block, _ = aes.NewCipher(s.psk)
	}
	buf := make([]byte, 65536)
	for {
		n, from, err := listener.ReadFromUDP(buf)
		if err != nil {
			return
		}
		packet := append([]byte{}, buf[:n]...)
		var header [16]byte
		var body []byte
		if s.chacha() {
			if len(packet) < 24+16+16 {
				continue
			}
			plain, err := xaead.Open(nil, packet[:24], packet[24:], nil)
			if err != nil {
				log.Printf("udp: packet fails authentication")
				continue
			}
			copy(header[:], plain[:16])
			body = plain[16:]
		} else {
			if len(packet) < 16+16 {
				continue
			}
			block.Decrypt(header[:], packet[:16])
		}
		clientID := binary.BigEndian.Uint64(header[:8])
		packetID := binary.BigEndian.Uint64(header[8:])

		s.sessionsMu.Lock()
		session := s.sessions[clientID]
		s.sessionsMu.Unlock()
		isNew := session == nil
		if isNew {
			session = &udpSession{clientID: clientID, serverID: randomU64(), window: map[uint64]bool{}}
			if !s.chacha() {
				session.clientCipher, _ = s.aead(s.subkey(header[:8]))
				var id [8]byte
				binary.BigEndian.PutUint64(id[:], session.serverID)
				session.serverCipher, _ = s.aead(s.subkey(id[:]))
			}
		}
		if session.window[packetID] {
			log.Printf("udp: packet %d repeated", packetID)
			continue
		}
		if !s.chacha() {
			body, err = session.clientCipher.Open(nil, header[4:16], packet[16:], nil)
			if err != nil {
				log.Printf("udp: packet fails authentication")
				continue
			}
		}
		if len(body) < 1+8+2 || body[0] != typeClient {
			log.Printf("udp: bad header")
			continue
		}
		if err := checkTime(binary.BigEndian.Uint64(body[1:9])); err != nil {
			log.Printf("udp: %v", err)
			continue
		}
		padding := int(binary.BigEndian.Uint16(body[9:11]))
		if len(body) < 11+padding {
			continue
		}
		host, port, payload, err := readAddress(body[11+padding:])
		if err != nil {
			continue
		}
		target, err := loopbackTarget(host, port)
		if err != nil {
			log.Printf("udp: %v", err)
			continue
		}
		targetAddr, _ := net.ResolveUDPAddr("udp", target)
		session.window[packetID] = true
		session.clientMu.Lock()
		session.client = from
		session.clientMu.Unlock()
		session.lastSeen = time.Now()
		if isNew {
			session.socket, err = net.ListenUDP("udp", &net.UDPAddr{IP: net.IPv4(127, 0, 0, 1)})
			if err != nil {
				continue
			}
			s.sessionsMu.Lock()
			s.sessions[clientID] = session
			s.sessionsMu.Unlock()
			go s.relayReplies(listener, session, block, xaead)
		}
		log.Printf("udp %s packet %d", target, packetID)
		session.socket.WriteToUDP(payload, targetAddr)
	}
}

// relayReplies sends what the targets answer back to the client in our own server session.
func (s *server) relayReplies(listener *net.UDPConn, session *udpSession, block cipher.Block, xaead cipher.AEAD) {
	defer func() {
		session.socket.Close()
		s.sessionsMu.Lock()
		delete(s.sessions, session.clientID)
		s.sessionsMu.Unlock()
	}()
	buf := make([]byte, 65536)
	for {
		session.socket.SetReadDeadline(time.Now().Add(udpIdleTimeout))
		n, from, err := session.socket.ReadFromUDP(buf)
		if err != nil {
			return
		}
		var ids []byte
		ids = binary.BigEndian.AppendUint64(ids, session.serverID)
		ids = binary.BigEndian.AppendUint64(ids, session.nextPacketID)
		session.nextPacketID++
		body := []byte{typeServer}
		body = binary.BigEndian.AppendUint64(body, s.timestamp())
		body = binary.BigEndian.AppendUint64(body, session.clientID)
		body = binary.BigEndian.AppendUint16(body, 0) // no padding
		body = append(body, writeAddress(from)...)
		body = append(body, buf[:n]...)
		var out []byte
		if s.chacha() {
			nonce := make([]byte, 24)
			rand.Read(nonce)
			out = xaead.Seal(nonce, nonce, append(ids, body...), nil)
		} else {
			out = make([]byte, 16)
			block.Encrypt(out, ids)
			out = session.serverCipher.Seal(out, ids[4:16], body, nil)
		}
		session.clientMu.Lock()
		client := session.client
		session.clientMu.Unlock()
		listener.WriteToUDP(out, client)
	}
}

func main() {
	method := flag.String("method", "2022-blake3-aes-128-gcm", "a 2022 method, or aes-128-gcm, aes-256-gcm or chacha20-ietf-poly1305 (the original AEAD format, TCP only)")
	key := flag.String("key", "", "the pre-shared key, base64; with an original method the password")
	listen := flag.String("listen", "127.0.0.1:0", "TCP and UDP address")
	fault := flag.String("fault", "", "stale-time: answer with timestamps two minutes old; wrong-salt: answer another request's salt")
	flag.Parse()
	log.SetOutput(os.Stdout)
	log.SetFlags(log.Lmicroseconds)

	s := &server{method: *method, fault: *fault, salts: map[string]time.Time{}, sessions: map[uint64]*udpSession{}}
	switch *method {
	case "2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm", "aes-128-gcm", "aes-256-gcm":
		s.aead = newAESGCM
	case "2022-blake3-chacha20-poly1305", "chacha20-ietf-poly1305":
		s.aead = chacha20poly1305.New
	default:
		log.Fatalf("method %q is neither a 2022 method nor an original AEAD method", *method)
	}
	if s.legacy() {
		// The original format takes any password as -key and derives its key from it.
		s.psk = bytesToKey(*key, map[bool]int{true: 16, false: 32}[*method == "aes-128-gcm"])
	} else {
		psk, err := base64.StdEncoding.DecodeString(*key)
		want := map[bool]int{true: 16, false: 32}[*method == "2022-blake3-aes-128-gcm"]
		if err != nil || len(psk) != want {
			log.Fatalf("the key must be the base64 of %d bytes", want)
		}
		s.psk = psk
	}

	tcp, err := net.Listen("tcp", *listen)
	if err != nil {
		log.Fatal(err)
	}
	udpAddr := tcp.Addr().(*net.TCPAddr)
	udp, err := net.ListenUDP("udp", &net.UDPAddr{IP: udpAddr.IP, Port: udpAddr.Port})
	if err != nil {
		log.Fatal(err)
	}
	if !s.legacy() {
		go s.serveUDP(udp) // the original format's UDP is not served
	}
	log.Printf("listening on %s", tcp.Addr())
	for {
		conn, err := tcp.Accept()
		if err != nil {
			log.Fatal(err)
		}
		go s.serveTCP(conn)
	}
}

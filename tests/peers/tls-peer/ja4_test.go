package main

import (
	"crypto/tls"
	"crypto/x509"
	"encoding/binary"
	"net"
	"testing"
)

func extension(typ uint16, body []byte) []byte {
	out := binary.BigEndian.AppendUint16(nil, typ)
	out = binary.BigEndian.AppendUint16(out, uint16(len(body)))
	return append(out, body...)
}

func u16s(prefix int, values ...uint16) []byte {
	var body []byte
	for _, v := range values {
		body = binary.BigEndian.AppendUint16(body, v)
	}
	if prefix == 1 {
		return append([]byte{byte(len(body))}, body...)
	}
	return append(binary.BigEndian.AppendUint16(nil, uint16(len(body))), body...)
}

// A hello with the suites, extensions and signature algorithms of a published JA4 example
// (t13d1011h2_61a7ad8aa9b6_3fcd1a44f3e3), GREASE added in each list and the extensions in another order.
func exampleHello() []byte {
	body := []byte{0x03, 0x03}
	body = append(body, make([]byte, 32)...)
	body = append(body, 0)
	body = append(body, u16s(2, 0x3a3a, 0xcca9, 0x1301, 0x1302, 0x1303, 0xc02b, 0xc02c, 0xc02f, 0xc030, 0xcca8, 0x00ff)...)
	body = append(body, 1, 0)
	alpn := []byte{0, 12, 2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'}
	var extensions []byte
	extensions = append(extensions, extension(0x0a0a, nil)...)
	extensions = append(extensions, extension(0x0000, []byte{0, 4, 0, 0, 1, 'a'})...)
	extensions = append(extensions, extension(0x002b, u16s(1, 0x7a7a, 0x0304, 0x0303))...)
	extensions = append(extensions, extension(0x0010, alpn)...)
	for _, typ := range []uint16{0x0033, 0x0005, 0x000a, 0x000b, 0x0017, 0x0023, 0x002d} {
		extensions = append(extensions, extension(typ, nil)...)
	}
	extensions = append(extensions, extension(0x000d,
		u16s(2, 0x0503, 0x0403, 0x0807, 0x0806, 0x0805, 0x0804, 0x0601, 0x0501, 0x0401))...)
	body = append(body, binary.BigEndian.AppendUint16(nil, uint16(len(extensions)))...)
	body = append(body, extensions...)
	return append([]byte{1, 0, byte(len(body) >> 8), byte(len(body))}, body...)
}

func TestJA4OfAPublishedExample(t *testing.T) {
	hello, err := parseClientHello(exampleHello())
	if err != nil {
		t.Fatal(err)
	}
	if got := ja4(hello); got != "t13d1011h2_61a7ad8aa9b6_3fcd1a44f3e3" {
		t.Errorf("ja4 = %s", got)
	}
	for _, cut := range []int{10, 60, len(exampleHello()) - 3} {
		if _, err := parseClientHello(exampleHello()[:cut]); err == nil {
			t.Errorf("a hello cut at %d parsed", cut)
		}
	}
}

// Go 1.24's client offers X25519MLKEM768 and the server prefers it: the record shows the hybrid share on both
// sides, and the hello as it was sent.
func TestRecordsTheHelloAndTheGroup(t *testing.T) {
	cert := certificate([]string{"localhost"}, "")
	clientSide, serverSide := net.Pipe()
	recording := &recordingConn{Conn: serverSide}
	server := tls.Server(recording, &tls.Config{Certificates: []tls.Certificate{cert}})
	roots := x509.NewCertPool()
	leaf, _ := x509.ParseCertificate(cert.Certificate[0])
	roots.AddCert(leaf)
	client := tls.Client(clientSide, &tls.Config{ServerName: "localhost", RootCAs: roots, NextProtos: []string{"h2"}})
	done := make(chan error, 1)
	go func() { done <- client.Handshake() }()
	serverErr := server.Handshake()
	if err := <-done; err != nil || serverErr != nil {
		t.Fatal(err, serverErr)
	}
	record := recording.record(nil)
	if record.Group != "11ec" || record.HelloRetry || len(record.Hellos) != 1 || record.KeyShares[0] != "11ec" {
		t.Errorf("record %+v", record)
	}
	if record.JA4[:4] != "t13d" || record.JA4[8:10] != "h2" {
		t.Errorf("ja4 %s", record.JA4)
	}
}

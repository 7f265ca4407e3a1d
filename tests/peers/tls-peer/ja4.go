package main

import (
	"crypto/sha256"
	"encoding/binary"
	"encoding/hex"
	"errors"
	"fmt"
	"sort"
	"strings"
)

// clientHello holds the parts of a ClientHello handshake message that JA4 and the tests look at.
type clientHello struct {
	legacyVersion   uint16
	cipherSuites    []uint16
	extensions      []uint16 // in the order sent
	supportedVers   []uint16
	signatureAlgs   []uint16
	alpn            []string
	keyShareGroups  []uint16
	hasServerName   bool
	sessionIDLength int
}

func isGrease(v uint16) bool { return v&0x0f0f == 0x0a0a && v>>8 == v&0xff }

type reader struct {
	data []byte
	err  bool
}

func (r *reader) bytes(n int) []byte {
	if r.err || n > len(r.data) {
		r.err = true
		return nil
	}
	b := r.data[:n]
	r.data = r.data[n:]
	return b
}

func (r *reader) u8() int {
	b := r.bytes(1)
	if b == nil {
		return 0
	}
	return int(b[0])
}
func (r *reader) u16() int {
	b := r.bytes(2)
	if b == nil {
		return 0
	}
	return int(binary.BigEndian.Uint16(b))
}
func (r *reader) u24() int {
	b := r.bytes(3)
	if b == nil {
		return 0
	}
	return int(b[0])<<16 | int(b[1])<<8 | int(b[2])
}
func (r *reader) vector16() *reader { return &reader{data: r.bytes(r.u16()), err: r.err} }
func (r *reader) vector8() *reader  { return &reader{data: r.bytes(r.u8()), err: r.err} }

func u16List(r *reader) []uint16 {
	var out []uint16
	for len(r.data) >= 2 {
		out = append(out, uint16(r.u16()))
	}
	return out
}

// parseClientHello reads a whole ClientHello handshake message (type byte, 24-bit length, body).
func parseClientHello(message []byte) (*clientHello, error) {
	r := &reader{data: message}
	if r.u8() != 1 || r.u24() != len(r.data) {
		return nil, errors.New("not a ClientHello message")
	}
	h := &clientHello{legacyVersion: uint16(r.u16())}
	r.bytes(32)
	session := r.vector8()
	h.sessionIDLength = len(session.data)
	h.cipherSuites = u16List(r.vector16())
	r.vector8()
	extensions := r.vector16()
	for len(extensions.data) > 0 && !extensions.err {
		typ := uint16(extensions.u16())
		body := extensions.vector16()
		h.extensions = append(h.extensions, typ)
		switch typ {
		case 0x0000:
			h.hasServerName = true
		case 0x0010:
			list := body.vector16()
			for len(list.data) > 0 && !list.err {
				h.alpn = append(h.alpn, string(list.vector8().data))
			}
		case 0x000d:
			h.signatureAlgs = u16List(body.vector16())
		case 0x002b:
			h.supportedVers = u16List(body.vector8())
		case 0x0033:
			shares := body.vector16()
			for len(shares.data) > 0 && !shares.err {
				h.keyShareGroups = append(h.keyShareGroups, uint16(shares.u16()))
				shares.vector16()
			}
		}
	}
	if r.err || extensions.err {
		return nil, errors.New("truncated ClientHello")
	}
	return h, nil
}

func hexList(values []uint16) string {
	parts := make([]string, 0, len(values))
	for _, v := range values {
		parts = append(parts, fmt.Sprintf("%04x", v))
	}
	return strings.Join(parts, ",")
}

func truncatedHash(text string) string {
	if text == "" {
		return "000000000000"
	}
	sum := sha256.Sum256([]byte(text))
	return hex.EncodeToString(sum[:])[:12]
}

func isAlphanumeric(c byte) bool {
	return c >= '0' && c <= '9' || c >= 'a' && c <= 'z' || c >= 'A' && c <= 'Z'
}

func withoutGrease(values []uint16) []uint16 {
	var out []uint16
	for _, v := range values {
		if !isGrease(v) {
			out = append(out, v)
		}
	}
	return out
}

// ja4 is the FoxIO JA4 fingerprint of a ClientHello sent over TCP.
func ja4(h *clientHello) string {
	version := h.legacyVersion
	if vers := withoutGrease(h.supportedVers); len(vers) > 0 {
		version = 0
		for _, v := range vers {
			if v > version {
				version = v
			}
		}
	}
	versionText := map[uint16]string{0x0304: "13", 0x0303: "12", 0x0302: "11", 0x0301: "10", 0x0300: "s3"}[version]
	if versionText == "" {
		versionText = "00"
	}
	sni := "i"
	if h.hasServerName {
		sni = "d"
	}
	ciphers := withoutGrease(h.cipherSuites)
	extensions := withoutGrease(h.extensions)
	alpn := "00"
	if len(h.alpn) > 0 && len(h.alpn[0]) > 0 {
		first, last := h.alpn[0][0], h.alpn[0][len(h.alpn[0])-1]
		if isAlphanumeric(first) && isAlphanumeric(last) {
			alpn = string([]byte{first, last})
		} else {
			encoded := hex.EncodeToString([]byte(h.alpn[0]))
			alpn = string([]byte{encoded[0], encoded[len(encoded)-1]})
		}
	}
	a := fmt.Sprintf("t%s%s%02d%02d%s", versionText, sni, min(len(ciphers), 99), min(len(extensions), 99), alpn)

	sortedCiphers := append([]uint16(nil), ciphers...)
	sort.Slice(sortedCiphers, func(i, j int) bool { return sortedCiphers[i] < sortedCiphers[j] })
	var hashed []uint16
	for _, e := range extensions {
		if e != 0x0000 && e != 0x0010 {
			hashed = append(hashed, e)
		}
	}
	sort.Slice(hashed, func(i, j int) bool { return hashed[i] < hashed[j] })
	c := hexList(hashed)
	if algs := withoutGrease(h.signatureAlgs); len(algs) > 0 {
		c += "_" + hexList(algs)
	}
	return a + "_" + truncatedHash(hexList(sortedCiphers)) + "_" + truncatedHash(c)
}

// Prints the known answers of REALITY's client authentication for tests/engine/RealityAuthTest.cpp, computed
// the way the REALITY server library (github.com/xtls/reality) reads and writes them: the server's key in its
// configuration form, the auth key, the sealed session ID of a fixed ClientHello, and a temporary certificate
// made as the library makes it (x509.CreateCertificate over an Ed25519 key, HMAC-SHA512 over the public key in
// place of the signature).
//
//	/opt/kelmora-go/current/bin/go run ./tests/peers/reality-vectors
package main

import (
	"crypto/aes"
	"crypto/cipher"
	"crypto/ed25519"
	"crypto/hmac"
	"crypto/sha256"
	"crypto/sha512"
	"crypto/x509"
	"encoding/base64"
	"encoding/binary"
	"encoding/hex"
	"fmt"
	"math/big"

	"golang.org/x/crypto/curve25519"
	"golang.org/x/crypto/hkdf"
)

func filled(n int, start byte) []byte {
	b := make([]byte, n)
	for i := range b {
		b[i] = start + byte(i)
	}
	return b
}

// A ClientHello handshake message: legacy version, random, a 32-byte session ID of zeros, three suites, no
// compression and a server_name extension.
func clientHello(random []byte) []byte {
	body := []byte{0x03, 0x03}
	body = append(body, random...)
	body = append(body, 32)
	body = append(body, make([]byte, 32)...)
	body = append(body, 0x00, 0x06, 0x13, 0x01, 0x13, 0x02, 0x13, 0x03, 0x01, 0x00)
	name := []byte("camouflage.test")
	sni := []byte{0x00, 0x00, 0x00, byte(len(name) + 5), 0x00, byte(len(name) + 3), 0x00, 0x00, byte(len(name))}
	sni = append(sni, name...)
	body = append(body, 0x00, byte(len(sni)))
	body = append(body, sni...)
	return append([]byte{0x01, 0x00, byte(len(body) >> 8), byte(len(body))}, body...)
}

func main() {
	serverPrivate := filled(32, 0x40)
	serverPublic, _ := curve25519.X25519(serverPrivate, curve25519.Basepoint)
	clientPrivate := filled(32, 0x01)
	shared, _ := curve25519.X25519(clientPrivate, serverPublic)
	random := filled(32, 0xa0)
	hello := clientHello(random)

	authKey := make([]byte, 32)
	if _, err := hkdf.New(sha256.New, shared, random[:20], []byte("REALITY")).Read(authKey); err != nil {
		panic(err)
	}
	fmt.Printf("public_key %s\n", base64.RawURLEncoding.EncodeToString(serverPublic))
	fmt.Printf("public_key_bytes %s\n", hex.EncodeToString(serverPublic))
	fmt.Printf("shared %s\n", hex.EncodeToString(shared))
	fmt.Printf("hello %s\n", hex.EncodeToString(hello))
	fmt.Printf("auth_key %s\n", hex.EncodeToString(authKey))

	block, _ := aes.NewCipher(authKey)
	aead, _ := cipher.NewGCM(block)
	for _, shortID := range []string{"0123456789abcdef", "", "a1"} {
		plain := make([]byte, 16)
		copy(plain, []byte{26, 3, 27})
		binary.BigEndian.PutUint32(plain[4:], 1767225600)
		hex.Decode(plain[8:], []byte(shortID))
		sealed := aead.Seal(nil, random[20:], plain, hello)
		fmt.Printf("session_id[%s] %s\n", shortID, hex.EncodeToString(sealed))
	}

	priv := ed25519.NewKeyFromSeed(filled(32, 0x70))
	template := x509.Certificate{SerialNumber: &big.Int{}}
	cert, err := x509.CreateCertificate(nil, &template, &template, priv.Public(), priv)
	if err != nil {
		panic(err)
	}
	mac := hmac.New(sha512.New, authKey)
	mac.Write(priv[32:])
	mac.Sum(cert[:len(cert)-64])
	fmt.Printf("certificate %s\n", hex.EncodeToString(cert))
	fmt.Printf("certificate_key %s\n", hex.EncodeToString(priv[32:]))
}

package main

import (
	"bytes"
	"crypto/rand"
	"math/big"
)

// The padding of the VLESS flow "xtls-rprx-vision" as a Vision server does it: frames of command, content length,
// padding length (big-endian u16 each), content and padding; the first frame of each direction starts with the
// user's UUID.
const (
	commandContinue = 0
	commandEnd      = 1
	commandDirect   = 2
	bufferSize      = 8192
)

var (
	applicationDataStart = []byte{0x17, 0x03, 0x03}
	tls13Versions        = []byte{0x00, 0x2b, 0x00, 0x02, 0x03, 0x04}
)

// What both directions learn about the inner stream of one connection.
type trafficState struct {
	packetsToFilter      int
	isTLS                bool
	isTLS12OrAbove       bool
	enableDirect         bool
	cipher               uint16
	remainingServerHello int
}

func newTrafficState() *trafficState {
	return &trafficState{packetsToFilter: 8, remainingServerHello: -1}
}

// filter looks at one packet for the inner ClientHello and ServerHello.
func (s *trafficState) filter(b []byte) {
	if s.packetsToFilter <= 0 || len(b) == 0 {
		return
	}
	s.packetsToFilter--
	if len(b) >= 6 {
		if bytes.Equal(b[:3], []byte{0x16, 0x03, 0x03}) && b[5] == 0x02 {
			s.remainingServerHello = (int(b[3])<<8 | int(b[4])) + 5
			s.isTLS12OrAbove = true
			s.isTLS = true
			if len(b) >= 79 && s.remainingServerHello >= 79 {
				at := 43 + int(b[43]) + 1
				if at+2 <= len(b) {
					s.cipher = uint16(b[at])<<8 | uint16(b[at+1])
				}
			}
		} else if b[0] == 0x16 && b[1] == 0x03 && b[5] == 0x01 {
			s.isTLS = true
		}
	}
	if s.remainingServerHello > 0 {
		end := s.remainingServerHello
		if end > len(b) {
			end = len(b)
		}
		s.remainingServerHello -= len(b)
		if bytes.Contains(b[:end], tls13Versions) {
			s.enableDirect = s.cipher >= 0x1301 && s.cipher <= 0x1304
			s.packetsToFilter = 0
		} else if s.remainingServerHello <= 0 {
			s.packetsToFilter = 0
		}
	}
}

func random(bound int64) int {
	n, err := rand.Int(rand.Reader, big.NewInt(bound))
	if err != nil {
		panic(err)
	}
	return int(n.Int64())
}

type padder struct {
	uuid    []byte // nil once sent
	padding bool
}

func (p *padder) frame(content []byte, command byte, long bool, out []byte) []byte {
	contentLen := len(content)
	var paddingLen int
	if contentLen < 900 && long {
		paddingLen = random(500) + 900 - contentLen
	} else {
		paddingLen = random(256)
	}
	if paddingLen > bufferSize-21-contentLen {
		paddingLen = bufferSize - 21 - contentLen
	}
	if paddingLen < 0 {
		paddingLen = 0
	}
	out = append(out, p.uuid...)
	p.uuid = nil
	out = append(out, command, byte(contentLen>>8), byte(contentLen), byte(paddingLen>>8), byte(paddingLen))
	out = append(out, content...)
	return append(out, make([]byte, paddingLen)...)
}

// reshape splits a buffer that leaves no room for a frame header, at its last application-data record or in half.
func reshape(b []byte) [][]byte {
	if len(b) < bufferSize-21 {
		return [][]byte{b}
	}
	index := bytes.LastIndex(b, applicationDataStart)
	if index < 21 || index > bufferSize-21 {
		index = bufferSize / 2
	}
	return [][]byte{b[:index], b[index:]}
}

// pad frames one buffer read from the target; direct reports that the raw copy begins after it.
func (p *padder) pad(b []byte, s *trafficState) (out []byte, direct bool) {
	s.filter(b)
	if !p.padding {
		return b, false
	}
	parts := reshape(b)
	long := s.isTLS
	ending := func() byte {
		if s.enableDirect {
			return commandDirect
		}
		return commandEnd
	}
	for i, part := range parts {
		last := i == len(parts)-1
		if s.isTLS && len(part) >= 6 && bytes.Equal(part[:3], applicationDataStart) {
			direct = s.enableDirect
			command := byte(commandContinue)
			if last {
				command = ending()
			}
			out = p.frame(part, command, true, out)
			p.padding = false
			long = false
			continue
		}
		if !s.isTLS12OrAbove && s.packetsToFilter <= 1 {
			p.padding = false
			out = p.frame(part, commandEnd, long, out)
			for _, rest := range parts[i+1:] {
				out = append(out, rest...)
			}
			return out, false
		}
		command := byte(commandContinue)
		if last && !p.padding {
			command = ending()
		}
		out = p.frame(part, command, long, out)
	}
	return out, direct
}

// unpadder takes the peer's frames apart; state "start" until the UUID is seen, "frames", then "plain" or
// "direct" once the frame with commandEnd or commandDirect ends.
type unpadder struct {
	uuid       []byte
	state      string
	start      []byte
	headerLeft int
	command    byte
	content    int
	padding    int
}

func (u *unpadder) feed(b []byte) (out []byte) {
	if u.state == "" {
		u.state = "start"
	}
	if u.state == "start" {
		take := 16 - len(u.start)
		if take > len(b) {
			take = len(b)
		}
		u.start = append(u.start, b[:take]...)
		b = b[take:]
		if len(u.start) < 16 {
			return nil
		}
		if bytes.Equal(u.start, u.uuid) {
			u.state = "frames"
			u.headerLeft = 5
		} else {
			u.state = "plain"
			out = append(out, u.start...)
		}
	}
	for len(b) > 0 && u.state == "frames" {
		switch {
		case u.headerLeft > 0:
			c := b[0]
			b = b[1:]
			switch u.headerLeft {
			case 5:
				u.command = c
			case 4:
				u.content = int(c) << 8
			case 3:
				u.content |= int(c)
			case 2:
				u.padding = int(c) << 8
			case 1:
				u.padding |= int(c)
			}
			u.headerLeft--
		case u.content > 0:
			n := min(u.content, len(b))
			out = append(out, b[:n]...)
			b = b[n:]
			u.content -= n
		default:
			n := min(u.padding, len(b))
			b = b[n:]
			u.padding -= n
		}
		if u.headerLeft == 0 && u.content == 0 && u.padding == 0 {
			if u.command == commandContinue {
				u.headerLeft = 5
			} else if u.command == commandDirect {
				u.state = "direct"
			} else {
				u.state = "plain"
			}
		}
	}
	return append(out, b...)
}

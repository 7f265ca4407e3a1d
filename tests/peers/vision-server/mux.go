package main

import (
	"encoding/binary"
	"encoding/hex"
	"errors"
	"fmt"
	"net"
	"strconv"
	"sync"
	"sync/atomic"
)

// A mux request under the Vision flow, as an Xray server serves it: the connection carries Mux.Cool frames inside
// the flow's padding, and only UDP sessions (XUDP); a session of another network ends the whole connection. Each
// session gets one UDP socket: its first datagram (the New frame) goes to the frame's target, each later one
// (Keep) to the address its frame names, or to the target when it names none; every datagram that comes back to
// the socket, from wherever, returns in a Keep frame naming its source. Frames of sessions that do not exist are
// answered with End. Datagrams to targets that are not loopback nor -allow are dropped and reported. Not
// reproduced: the migration of a global ID's socket from one connection to the next (Xray's full cone across
// reconnections), TCP sessions, timeouts.
const (
	muxNew       = 1
	muxKeep      = 2
	muxEnd       = 3
	muxKeepAlive = 4
	optionData   = 1
	networkUDP   = 2
	maxMetadata  = 512
	maxPacket    = 8192
)

type muxFrame struct {
	session  uint16
	status   byte
	option   byte
	network  byte
	address  *net.UDPAddr // nil when the frame names none
	domain   string
	globalID []byte
	data     []byte
}

// readAddress reads port, type and address of the frame's form.
func readAddress(b []byte) (addr *net.UDPAddr, domain string, used int, err error) {
	if len(b) < 3 {
		return nil, "", 0, errors.New("address beyond the metadata")
	}
	port := int(binary.BigEndian.Uint16(b))
	switch b[2] {
	case 1:
		if len(b) < 7 {
			return nil, "", 0, errors.New("address beyond the metadata")
		}
		return &net.UDPAddr{IP: net.IP(append([]byte(nil), b[3:7]...)), Port: port}, "", 7, nil
	case 2:
		if len(b) < 4 || len(b) < 4+int(b[3]) {
			return nil, "", 0, errors.New("address beyond the metadata")
		}
		name := string(b[4 : 4+int(b[3])])
		resolved, err := net.ResolveUDPAddr("udp", net.JoinHostPort(name, strconv.Itoa(port)))
		return resolved, name, 4 + int(b[3]), err
	case 3:
		if len(b) < 19 {
			return nil, "", 0, errors.New("address beyond the metadata")
		}
		return &net.UDPAddr{IP: net.IP(append([]byte(nil), b[3:19]...)), Port: port}, "", 19, nil
	}
	return nil, "", 0, fmt.Errorf("address type %d", b[2])
}

// parseMuxFrame takes one frame from the start of b; complete is false while more bytes are needed.
func parseMuxFrame(b []byte) (f muxFrame, used int, complete bool, err error) {
	if len(b) < 2 {
		return f, 0, false, nil
	}
	metaLen := int(binary.BigEndian.Uint16(b))
	if metaLen > maxMetadata {
		return f, 0, false, fmt.Errorf("invalid metalen %d", metaLen)
	}
	if metaLen < 4 {
		return f, 0, false, fmt.Errorf("insufficient buffer: %d", metaLen)
	}
	if len(b) < 2+metaLen {
		return f, 0, false, nil
	}
	meta := b[2 : 2+metaLen]
	f.session, f.status, f.option = binary.BigEndian.Uint16(meta), meta[2], meta[3]
	if f.status == muxNew || (f.status == muxKeep && len(meta) > 4 && meta[4] == networkUDP) {
		if len(meta) < 8 {
			return f, 0, false, fmt.Errorf("insufficient buffer: %d", metaLen)
		}
		f.network = meta[4]
		var n int
		if f.address, f.domain, n, err = readAddress(meta[5:]); err != nil {
			return f, 0, false, err
		}
		if f.status == muxNew && f.option&optionData != 0 && f.network == networkUDP && len(meta) >= 5+n+8 {
			f.globalID = meta[5+n : 5+n+8]
		}
	}
	used = 2 + metaLen
	if f.option&optionData != 0 {
		if len(b) < used+2 {
			return f, 0, false, nil
		}
		size := int(binary.BigEndian.Uint16(b[used:]))
		if size > maxPacket {
			return f, 0, false, fmt.Errorf("packet size too large: %d", size)
		}
		if len(b) < used+2+size {
			return f, 0, false, nil
		}
		f.data = b[used+2 : used+2+size]
		used += 2 + size
	}
	return f, used, true, nil
}

// keepFrame is a server's answer: Keep with data, naming the datagram's source.
func keepFrame(session uint16, source *net.UDPAddr, data []byte) []byte {
	meta := []byte{byte(session >> 8), byte(session), muxKeep, optionData, networkUDP,
		byte(source.Port >> 8), byte(source.Port)}
	if ip := source.IP.To4(); ip != nil {
		meta = append(append(meta, 1), ip...)
	} else {
		meta = append(append(meta, 3), source.IP.To16()...)
	}
	out := append([]byte{byte(len(meta) >> 8), byte(len(meta))}, meta...)
	out = append(out, byte(len(data)>>8), byte(len(data)))
	return append(out, data...)
}

func endFrame(session uint16) []byte {
	return []byte{0, 4, byte(session >> 8), byte(session), muxEnd, 0}
}

func serveMux(outer net.Conn, first []byte, uuid []byte, rep *report) {
	var mutex sync.Mutex // the padding state, the report and the writes to outer
	state := newTrafficState()
	un := &unpadder{uuid: uuid}
	pd := &padder{uuid: append([]byte(nil), uuid...), padding: true}
	headerSent := false
	var down atomic.Int64
	write := func(frame []byte) error {
		mutex.Lock()
		defer mutex.Unlock()
		out, _ := pd.pad(frame, state) // never direct: the inner data is no TLS stream
		if !pd.padding {
			rep.Downlink = "plain"
		}
		if !headerSent {
			out = append([]byte{0, 0}, out...) // the response header: version 0, no addons
			headerSent = true
		}
		_, err := outer.Write(out)
		return err
	}

	type session struct {
		socket *net.UDPConn
		target *net.UDPAddr
	}
	sessions := map[uint16]*session{}
	var wait sync.WaitGroup
	defer func() {
		for _, s := range sessions {
			s.socket.Close()
		}
		wait.Wait()
		rep.DatagramsDown = down.Load()
	}()
	targets := map[string]bool{}
	send := func(s *session, to *net.UDPAddr, data []byte) {
		if to == nil {
			to = s.target
		}
		if !permitted(to.String()) {
			rep.Error = "UDP target " + to.String() + " is not on loopback nor allowed"
			return
		}
		if !targets[to.String()] {
			targets[to.String()] = true
			rep.UDPTargets = append(rep.UDPTargets, to.String())
		}
		rep.DatagramsUp++
		s.socket.WriteToUDP(data, to)
	}

	buffer := make([]byte, 32*1024)
	var pending []byte
	chunk := first
	for {
		if len(chunk) > 0 {
			mutex.Lock()
			content := chunk
			if un.state == "" || un.state == "start" || un.state == "frames" {
				content = un.feed(chunk)
			}
			state.filter(content)
			if un.state == "plain" {
				rep.Uplink = "plain"
			}
			mutex.Unlock()
			pending = append(pending, content...)
			for {
				f, used, complete, err := parseMuxFrame(pending)
				if err != nil {
					rep.Error = "mux: " + err.Error()
					return
				}
				if !complete {
					break
				}
				pending = pending[used:]
				switch f.status {
				case muxNew:
					if f.network != networkUDP {
						rep.Error = "mux: unexpected network " + strconv.Itoa(int(f.network))
						return
					}
					socket, err := net.ListenUDP("udp", &net.UDPAddr{})
					if err != nil {
						rep.Error = err.Error()
						return
					}
					s := &session{socket: socket, target: f.address}
					if old := sessions[f.session]; old != nil {
						old.socket.Close()
					}
					sessions[f.session] = s
					rep.GlobalIDs = append(rep.GlobalIDs, hex.EncodeToString(f.globalID))
					wait.Add(1)
					go func(id uint16) {
						defer wait.Done()
						reply := make([]byte, 65535)
						for {
							n, from, err := socket.ReadFromUDP(reply)
							if err != nil {
								return
							}
							if n > maxPacket {
								continue
							}
							down.Add(1)
							if write(keepFrame(id, from, reply[:n])) != nil {
								return
							}
						}
					}(f.session)
					if f.option&optionData != 0 {
						send(s, nil, f.data)
					}
				case muxKeep:
					s := sessions[f.session]
					if s == nil {
						write(endFrame(f.session))
						continue
					}
					if f.option&optionData != 0 {
						send(s, f.address, f.data)
					}
				case muxEnd:
					if s := sessions[f.session]; s != nil {
						s.socket.Close()
						delete(sessions, f.session)
					}
				case muxKeepAlive:
				default:
					rep.Error = "mux: unknown status " + strconv.Itoa(int(f.status))
					return
				}
			}
		}
		n, err := outer.Read(buffer)
		chunk = buffer[:n]
		if n == 0 && err != nil {
			return
		}
	}
}

// gun-server: the server side of the gRPC "gun" tunnel, on google.golang.org/grpc. Each call of
// /<service>/Tun is a bidirectional stream of messages whose field 1 holds bytes; every call is forwarded to the
// loopback TCP target that -route gives its service. The decrypted HTTP/2 frames are watched so that the log shows
// the client's keep-alive pings.
//
//	gun-server -listen 127.0.0.1:0 -cert c.pem -key k.pem -route vless=127.0.0.1:1234 -route echo=127.0.0.1:99
//
// Without -cert it speaks HTTP/2 without TLS (h2c); -drop-pings leaves the client's PINGs unanswered.
//
// With -http it is instead a plain HTTP/2 server over TLS (Go's net/http) for the "http" transport: every request
// is logged ("request METHOD HOST PATH" and one "header NAME: VALUE" line per header), answered 200, and its body
// and the answer's body are the two directions to the target of the route named "http". It prints "listening on ADDRESS", then one line per call
// ("call /vless/Tun -> 127.0.0.1:1234", "end /vless/Tun up N down M") and per ping ("ping 8 bytes").
package main

import (
	"crypto/tls"
	"errors"
	"flag"
	"fmt"
	"io"
	"log"
	"net"
	"net/http"
	"os"
	"sort"
	"strings"
	"sync/atomic"
	"time"

	"google.golang.org/grpc"
	"google.golang.org/grpc/codes"
	"google.golang.org/grpc/keepalive"
	"google.golang.org/grpc/status"
	"google.golang.org/protobuf/encoding/protowire"
)

// hunk is one message of the tunnel: field 1, the bytes.
type hunk struct{ data []byte }

// hunkCodec marshals hunks without generated code. It is forced on the server, so every call uses it.
type hunkCodec struct{}

func (hunkCodec) Name() string { return "proto" }

func (hunkCodec) Marshal(v any) ([]byte, error) {
	h, ok := v.(*hunk)
	if !ok {
		return nil, fmt.Errorf("cannot marshal %T", v)
	}
	out := protowire.AppendTag(nil, 1, protowire.BytesType)
	return protowire.AppendBytes(out, h.data), nil
}

func (hunkCodec) Unmarshal(b []byte, v any) error {
	h, ok := v.(*hunk)
	if !ok {
		return fmt.Errorf("cannot unmarshal into %T", v)
	}
	h.data = h.data[:0]
	for len(b) > 0 {
		num, typ, n := protowire.ConsumeTag(b)
		if n < 0 {
			return protowire.ParseError(n)
		}
		b = b[n:]
		if num == 1 && typ == protowire.BytesType {
			value, m := protowire.ConsumeBytes(b)
			if m < 0 {
				return protowire.ParseError(m)
			}
			h.data = append(h.data, value...)
			b = b[m:]
			continue
		}
		m := protowire.ConsumeFieldValue(num, typ, b)
		if m < 0 {
			return protowire.ParseError(m)
		}
		b = b[m:]
	}
	return nil
}

type routes map[string]string

func (r routes) String() string { return fmt.Sprint(map[string]string(r)) }
func (r routes) Set(value string) error {
	name, target, ok := strings.Cut(value, "=")
	if !ok || name == "" {
		return errors.New("want NAME=HOST:PORT")
	}
	host, _, err := net.SplitHostPort(target)
	if err != nil {
		return err
	}
	if ip := net.ParseIP(host); host != "localhost" && (ip == nil || !ip.IsLoopback()) {
		return fmt.Errorf("target %s is not on loopback", target)
	}
	r["/"+name+"/Tun"] = target
	return nil
}

// frameWatcher passes a connection's bytes through and logs every PING frame the client sends (not its acks).
// With dropPings it also keeps those PINGs from the gRPC server, which then never answers them: a server that
// has stopped responding, as far as the client's keep-alive can tell.
type frameWatcher struct {
	net.Conn
	dropPings bool
	preface   int // bytes of the client preface still to pass
	header    []byte
	skip      int  // payload bytes of the current frame still to pass or drop
	dropping  bool // the current frame is a dropped PING
	raw       []byte
	pending   []byte // bytes for the gRPC server
	err       error  // the connection's error, once pending is handed out
}

func (w *frameWatcher) Read(p []byte) (int, error) {
	for len(w.pending) == 0 {
		if w.err != nil {
			return 0, w.err
		}
		n, err := w.Conn.Read(w.raw)
		w.pending = w.watch(w.raw[:n], w.pending[:0])
		w.err = err
	}
	n := copy(p, w.pending)
	w.pending = w.pending[n:]
	return n, nil
}

func (w *frameWatcher) watch(b []byte, out []byte) []byte {
	for len(b) > 0 {
		switch {
		case w.preface > 0:
			k := min(w.preface, len(b))
			out = append(out, b[:k]...)
			w.preface -= k
			b = b[k:]
		case w.skip > 0:
			k := min(w.skip, len(b))
			if !w.dropping {
				out = append(out, b[:k]...)
			}
			w.skip -= k
			b = b[k:]
		default:
			k := min(9-len(w.header), len(b))
			w.header = append(w.header, b[:k]...)
			b = b[k:]
			if len(w.header) == 9 {
				length := int(w.header[0])<<16 | int(w.header[1])<<8 | int(w.header[2])
				ping := w.header[3] == 0x6 && w.header[4]&0x1 == 0
				if ping {
					log.Printf("ping %d bytes", length)
				}
				w.dropping = ping && w.dropPings
				if !w.dropping {
					out = append(out, w.header...)
				}
				w.skip = length
				w.header = w.header[:0]
			}
		}
	}
	return out
}

type watchingListener struct {
	net.Listener
	dropPings bool
}

func (l watchingListener) Accept() (net.Conn, error) {
	c, err := l.Listener.Accept()
	if err != nil {
		return nil, err
	}
	return &frameWatcher{Conn: c, dropPings: l.dropPings, preface: 24, raw: make([]byte, 64*1024)}, nil
}

func tunnel(targets routes) grpc.StreamHandler {
	return func(_ any, stream grpc.ServerStream) error {
		method, _ := grpc.MethodFromServerStream(stream)
		target, ok := targets[method]
		if !ok {
			log.Printf("refused %s", method)
			return status.Errorf(codes.Unimplemented, "no service %s", method)
		}
		log.Printf("call %s -> %s", method, target)
		conn, err := net.Dial("tcp", target)
		if err != nil {
			return status.Errorf(codes.Unavailable, "%v", err)
		}
		defer conn.Close()
		// A call that ends early (the client's connection gone) ends the forwarding too.
		go func() {
			<-stream.Context().Done()
			conn.Close()
		}()
		var up atomic.Int64
		var down int64
		go func() {
			var h hunk
			for {
				if err := stream.RecvMsg(&h); err != nil {
					// The client's half-close, or the end of the call.
					conn.(*net.TCPConn).CloseWrite()
					return
				}
				up.Add(int64(len(h.data)))
				if _, err := conn.Write(h.data); err != nil {
					return
				}
			}
		}()
		buffer := make([]byte, 32*1024)
		for {
			n, err := conn.Read(buffer)
			if n > 0 {
				down += int64(n)
				if err := stream.SendMsg(&hunk{data: buffer[:n]}); err != nil {
					break
				}
			}
			if err != nil {
				if err != io.EOF {
					log.Printf("target %s: %v", target, err)
				}
				break
			}
		}
		// The target is done: so is the call (its trailers end the client's download).
		log.Printf("end %s up %d down %d", method, up.Load(), down)
		return nil
	}
}

// serveHTTP2 is the "http" transport's server side: the request body goes to the target, the target's bytes come
// back as the response body, flushed as they arrive.
func serveHTTP2(listener net.Listener, certificate tls.Certificate, target string) error {
	handler := http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		log.Printf("request %s %s %s %s", r.Method, r.Host, r.URL.Path, r.Proto)
		names := make([]string, 0, len(r.Header))
		for name := range r.Header {
			names = append(names, name)
		}
		sort.Strings(names)
		for _, name := range names {
			log.Printf("header %s: %s", name, strings.Join(r.Header[name], ","))
		}
		conn, err := net.Dial("tcp", target)
		if err != nil {
			w.WriteHeader(http.StatusBadGateway)
			return
		}
		defer conn.Close()
		w.WriteHeader(http.StatusOK)
		flusher := w.(http.Flusher)
		flusher.Flush()
		go func() {
			io.Copy(conn, r.Body)
			conn.(*net.TCPConn).CloseWrite()
		}()
		buffer := make([]byte, 32*1024)
		for {
			n, err := conn.Read(buffer)
			if n > 0 {
				if _, err := w.Write(buffer[:n]); err != nil {
					return
				}
				flusher.Flush()
			}
			if err != nil {
				return
			}
		}
	})
	server := &http.Server{Handler: handler, TLSConfig: &tls.Config{Certificates: []tls.Certificate{certificate},
		NextProtos: []string{"h2"}}}
	return server.ServeTLS(listener, "", "")
}

func main() {
	listen := flag.String("listen", "127.0.0.1:0", "address")
	certFile := flag.String("cert", "", "certificate (PEM); without it HTTP/2 without TLS")
	keyFile := flag.String("key", "", "its key (PEM)")
	targets := routes{}
	flag.Var(targets, "route", "SERVICE=HOST:PORT (loopback only), repeatable")
	dropPings := flag.Bool("drop-pings", false, "never answer the client's PINGs")
	plainHTTP2 := flag.Bool("http", false, "a plain HTTP/2 server over TLS (the route named http) instead of gRPC")
	flag.Parse()
	log.SetOutput(os.Stdout)
	log.SetFlags(log.Lmicroseconds)

	listener, err := net.Listen("tcp", *listen)
	if err != nil {
		log.Fatal(err)
	}
	address := listener.Addr()
	if *certFile != "" {
		certificate, err := tls.LoadX509KeyPair(*certFile, *keyFile)
		if err != nil {
			log.Fatal(err)
		}
		if *plainHTTP2 {
			log.Printf("listening on %s", address)
			log.Fatal(serveHTTP2(listener, certificate, targets["/http/Tun"]))
		}
		// TLS here rather than in grpc's credentials, so that the frame watcher sees the decrypted frames.
		listener = tls.NewListener(listener, &tls.Config{Certificates: []tls.Certificate{certificate},
			NextProtos: []string{"h2"}})
	}
	server := grpc.NewServer(grpc.ForceServerCodec(hunkCodec{}), grpc.UnknownServiceHandler(tunnel(targets)),
		// Pings as often as once a second are the client's to choose; grpc's default would end the connection.
		grpc.KeepaliveEnforcementPolicy(keepalive.EnforcementPolicy{MinTime: 500 * time.Millisecond,
			PermitWithoutStream: true}))
	log.Printf("listening on %s", address)
	if err := server.Serve(watchingListener{Listener: listener, dropPings: *dropPings}); err != nil {
		log.Fatal(err)
	}
}

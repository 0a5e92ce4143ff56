#!/usr/bin/env python3
"""Set-up times of SIP calls as the loopback interface saw them, in microseconds.

sipp's own response times move in steps of a clock tick (4 ms here), too coarse to compare
two servers whose set-up takes a few milliseconds. This reads the packets themselves, with
the kernel's time stamp of each, through a packet socket on "lo" (CAP_NET_RAW) whose kernel
filter passes only UDP to or from the two ports:

- set-up: for each Call-ID, the first INVITE to SERVER_PORT until the first 200 to it that
  leaves SERVER_PORT (the time the caller waits, less its own sipp's delays);
- answer: the same between the INVITE to ANSWER_PORT and the 200 from it (the answering
  sipp's share, the same for both servers).

Runs until SIGTERM or SIGINT, then writes OUTPUT as JSON:
{"setup": [ms, ...], "answer": [ms, ...], "dropped": packets the socket could not keep,
 "setup_started_ns": [the kernel time of each set-up's INVITE, in the order of "setup"]}.
Prints "ready" on stdout once it captures.

    setup_capture.py SERVER_PORT ANSWER_PORT OUTPUT
"""
import ctypes
import json
import re
import signal
import socket
import struct
import sys

ETH_P_IP = 0x0800
SO_ATTACH_FILTER = 26
SO_TIMESTAMPNS = 35
SO_RCVBUFFORCE = 33
SOL_PACKET = 263
PACKET_STATISTICS = 6
PACKET_HOST = 0

CALL_ID = re.compile(rb"\r\n(?:call-id|i)[ \t]*:[ \t]*([^\r\n]+)", re.IGNORECASE)
CSEQ = re.compile(rb"\r\ncseq[ \t]*:[ \t]*\d+[ \t]+([A-Za-z]+)", re.IGNORECASE)


def udp_port_filter(port_a, port_b):
    """A classic BPF program over the IP header (a cooked packet socket): UDP, not a later
    fragment, with either port as source or destination."""
    program = [
        (0x30, 0, 0, 9),            # ldb [9]: protocol
        (0x15, 0, 9, 17),           # jeq UDP, else drop
        (0x28, 0, 0, 6),            # ldh [6]: flags and fragment offset
        (0x45, 7, 0, 0x1FFF),       # jset offset: drop
        (0xB1, 0, 0, 0),            # ldxb 4*([0]&0xf): header length
        (0x48, 0, 0, 0),            # ldh [x+0]: source port
        (0x15, 5, 0, port_a),
        (0x15, 4, 0, port_b),
        (0x48, 0, 0, 2),            # ldh [x+2]: destination port
        (0x15, 2, 0, port_a),
        (0x15, 1, 0, port_b),
        (0x06, 0, 0, 0),            # drop
        (0x06, 0, 0, 0xFFFF),       # keep
    ]
    code = b"".join(struct.pack("HBBI", *instruction) for instruction in program)
    buffer = ctypes.create_string_buffer(code, len(code))
    return buffer, struct.pack("HL", len(program), ctypes.addressof(buffer))


class Calls:
    """First INVITE and first 200 to INVITE of each Call-ID at one port."""

    def __init__(self):
        self.invited = {}
        self.times = {}
        self.started = {}

    def invite(self, call_id, at):
        self.invited.setdefault(call_id, at)

    def answered(self, call_id, at):
        started = self.invited.get(call_id)
        if started is not None and call_id not in self.times:
            self.times[call_id] = (at - started) / 1e6
            self.started[call_id] = started


def main():
    server_port, answer_port, output = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    stopping = []
    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(number, lambda *_: stopping.append(True))

    sock = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_IP))
    keep_alive, program = udp_port_filter(server_port, answer_port)
    sock.setsockopt(socket.SOL_SOCKET, SO_ATTACH_FILTER, program)
    sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    try:
        sock.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 64 << 20)
    except OSError:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 << 20)
    sock.bind(("lo", ETH_P_IP))
    sock.settimeout(0.2)
    print("ready", flush=True)

    setup, answer = Calls(), Calls()
    while not stopping:
        try:
            data, ancillary, _, address = sock.recvmsg(65535, 64)
        except socket.timeout:
            continue
        except InterruptedError:
            continue
        # On lo each packet passes twice, leaving and arriving: the arrival counts.
        if address[2] != PACKET_HOST or len(data) < 28:
            continue
        at = None
        for level, kind, value in ancillary:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                seconds, nanoseconds = struct.unpack("qq", value[:16])
                at = seconds * 1_000_000_000 + nanoseconds
        if at is None:
            continue
        header = (data[0] & 0x0F) * 4
        source, destination = struct.unpack("!HH", data[header:header + 4])
        payload = data[header + 8:]
        found_id = CALL_ID.search(payload)
        found_method = CSEQ.search(payload)
        if not found_id or not found_method or found_method.group(1).upper() != b"INVITE":
            continue
        call_id = found_id.group(1).strip()
        if payload.startswith(b"INVITE "):
            if destination == server_port:
                setup.invite(call_id, at)
            elif destination == answer_port:
                answer.invite(call_id, at)
        elif payload.startswith(b"SIP/2.0 200 "):
            if source == server_port:
                setup.answered(call_id, at)
            elif source == answer_port:
                answer.answered(call_id, at)

    _, dropped = struct.unpack("II", sock.getsockopt(SOL_PACKET, PACKET_STATISTICS, 8))
    del keep_alive
    with open(output, "w") as out:
        json.dump({"setup": list(setup.times.values()), "answer": list(answer.times.values()), "dropped": dropped,
                   "setup_started_ns": [setup.started[k] for k in setup.times]}, out)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/.

Each seed is a small input in the target's own layout (see the comment at
the top of each *_fuzz.cpp) that reaches one of the door's paths, so a short
run starts from the interesting places instead of finding them first.
Run it again after changing a layout; the files are committed.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Script events (fuzz::Script): two bytes each.
def caller(data):
    return b"".join(bytes([0, c]) for c in data)

def sysop_char(c):
    return bytes([3, ord(c)])

def sysop_key(scan):
    return bytes([4, scan])

def silence(ticks):
    return bytes([5, ticks])

def esc(b):
    return bytes([6, ord(b)])

HANG_UP = bytes([7, 0])

F1, F10, PGUP, PGDN, ALT_A, ALT_C, ALT_Q, ALT_X = 59, 68, 73, 81, 30, 46, 16, 45
SHIFT_F1, CTRL_F1 = 84, 94

# Session flags (fuzz::SetupFrom): flags byte, column, row.
ASC, BAR, LOCAL, CAPTURE, LOCK = 1, 2, 4, 8, 16

def session(flags=0, col=0, row=0):
    return bytes([flags, col, row])


def write_colour():
    texts = [
        (0, b"@X1Fhi@X07there@X0E@X07"),
        (ASC | BAR, b"@X1Fhi@CLS@ Mail me @home now @NAME:A12@ end@"),
        (CAPTURE, b"one\x01two\x08\x08@x1f@X8F@X"),
        (BAR, b"\r\n" * 30 + b"@X4Cwrapped " * 8),
        (LOCAL | CAPTURE, b"@cls@\x01\x01"),
    ]
    seeds = {}
    for i, (flags, text) in enumerate(texts):
        text = text[:255]
        seeds["text%d" % i] = session(flags, 10, 5) + bytes([len(text)]) + text + caller(b" \r q")
    return seeds


def ansi_feed():
    streams = [
        b"\x1b[5;10Hx\x1b[Hy\x1b[;Hz\x1b[5H",
        b"\x1b[1;33;44mA\x1b[0mB\x1b[mC\x1b[7mD",
        b"\x1b[2J\x1b[J\x1b[0J\x0c",
        b"\x1bx\x1b[?7h",
        b"\x1b[s\x1b[10;10H\x1b[u\x1b[5C\x1b[99D\x1b[30;90H",
        b"\x1b[1;2;3;4;5;6;7;8;9;0;1;2;3;4m" + b"\x1b[99999999999999A",
        b"line\r\nline\r\n" * 30 + b"\x08\x08\x07\x1b[K",
    ]
    seeds = {}
    for i, s in enumerate(streams):
        seeds["stream%d" % i] = session(BAR if i % 2 else 0, 1, 3) + bytes([i * 4]) + s
        seeds["lock%d" % i] = session(LOCK | BAR, 1, 3) + bytes([1 + 8 * i]) + s
    return seeds


def caller_input():
    key_poll, line_input, chat, pause, paging = range(5)
    def seed(flags, mode, parameter, script):
        return session(flags, 1, 5) + bytes([mode, parameter]) + script
    return {
        "keys": seed(0, key_poll, 0, esc("[") + caller(b"A") + esc("x") + caller(b"y")
                     + sysop_key(PGDN) + sysop_key(PGUP) + sysop_key(ALT_A) + sysop_key(ALT_Q)
                     + sysop_key(ALT_Q) + sysop_key(F10) + sysop_key(SHIFT_F1) + caller(b" ")
                     + sysop_key(CTRL_F1)),
        "line": seed(BAR, line_input, 12, caller(b"abc\x08\x18defghijklmnopq\r")),
        "masked": seed(CAPTURE, line_input, 0x80 | 12, caller(b"secret\x08\r")),
        "chat": seed(0, chat, 0, caller(b"hello world\t") + sysop_char("h") + sysop_char("i")
                     + caller(b"x" * 85 + b"\rexit\r")),
        "chat_esc": seed(ASC, chat, 0, caller(b"hi ") + bytes([3, 27])),
        "pause": seed(0, pause, 0, caller(b"q") + silence(20) + caller(b" ")),
        "paging": seed(0, paging, 2, caller(b"2pw\rneed help\r") + silence(100)),
        "paging_c": seed(BAR, paging, 32 | 16 | 8, caller(b" 1reason\r") + sysop_char("k")),
        "paging_wrong": seed(LOCAL, paging, 3, sysop_char("3") + sysop_char("x") + bytes([3, 13])),
        "hangup": seed(0, line_input, 20, caller(b"ab") + HANG_UP),
        "lone_esc": seed(0, key_poll, 0, caller(b"\x1b") + silence(40) + caller(b"z")),
    }


def page_ini():
    lines = [b"vireo", b"30", b"3", b"@X0FSysop", b"@X07The one", b"C:\\TUNES\\TUNE1.HSC",
             b"@X0BCo", b"@X07Files", b"C:\\TUNES\\TUNE2.HSC"]
    return {
        "sample": b"\r\n".join(lines) + b"\r\n",
        "lf_only": b"\n".join(lines) + b"\n",
        "long_line": b"x" * 300 + b"\r\n" + b"\r\n".join(lines),
        "ctrl_z": b"pw\r\n\x1a30\r\n3\r\n",
        "bare_cr": b"pw \r30\r\r\n3\n\r",
        "empty": b"",
    }


def door_records():
    # Offsets into CONFIG then VRDOOR laid end to end (both of record size).
    def door(offset):
        return 10000 + offset
    def patch(at, value):
        return struct.pack(">HB", at, value)
    fixed, fake_port, own_argument = 1, 2, 4
    return {
        "local": bytes([fixed, 0, 0]),
        "bar_capture": bytes([fixed, 0, 0]) + patch(door(756), 2) + patch(door(757), 1),
        "remote_fake": bytes([fixed | fake_port, 0, 0]) + patch(door(765), 0) + patch(857, 2)
                       + patch(door(1114), 0x7F),
        "remote_driver": bytes([fixed, 0, 0]) + patch(door(765), 0) + patch(857, 0)
                         + patch(845, 9) + patch(846, 2) + patch(847, ord("$")) + patch(848, ord("F")),
        "short_config": bytes([fixed, 255, 0]),
        "long_door": bytes([fixed, 0, 230]),
        "argument": bytes([fixed | own_argument, 0, 0, 3]) + b"$0A",
        "dirs": bytes([0, 0, 0]) + patch(174, 40) + patch(723, 0),
        "texts": bytes([fixed, 0, 0]) + patch(door(0), 255) + patch(door(31), 255) + patch(door(202), 255)
                 + patch(door(761), 200) + patch(door(250), 0x7F) + patch(door(242), 0xFF),
    }


def telnet_codec():
    IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
    def peer(data):
        return bytes([0, len(data)]) + data
    def door(data):
        return bytes([1, len(data)]) + data
    neg = bytes([IAC, DO, 1, IAC, DONT, 0, IAC, WILL, 1, IAC, WONT, 0, IAC, DO, 24, IAC, WILL, 31])
    return {
        "negotiation": peer(neg) + door(b"hi\r\nthere\r") + peer(b"ab\r\0cd\r\nef\rg"),
        "binary_off": peer(bytes([IAC, DONT, 0, IAC, WONT, 0])) + door(b"a\rb\xffc\r") + peer(b"x\r\ny\r\0"),
        "subneg": peer(bytes([IAC, SB, 24, 1]) + b"t" * 200) + peer(b"u" * 200 + bytes([IAC, SE]) + b"data"),
        "commands": peer(bytes([IAC, 246, IAC, 241, IAC, IAC, IAC, 243, IAC])) + peer(bytes([244]) + b"z"),
        "compress": peer(bytes([IAC, SB, 86, IAC, SE, 0x78, 0x9C, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0x02, 0x4D, 0x01, 0x27])),
        "toggle": peer(bytes([IAC, DO, 3, IAC, DONT, 3] * 10)) + door(b"\xff\xff"),
    }


def hsc_load():
    header = bytes(128 * 12)
    def module(orders, patterns):
        o = bytes(orders) + bytes([0xFF] * (51 - len(orders)))
        return header + o + b"".join(patterns)
    def pattern(cells):
        p = bytearray(64 * 9 * 2)
        for (row, ch, note, effect) in cells:
            p[(row * 9 + ch) * 2] = note
            p[(row * 9 + ch) * 2 + 1] = effect
        return bytes(p)
    tune = pattern([(r, r % 9, 1 + r % 90, 0) for r in range(64)])
    effects = pattern([(0, 0, 0x80, 5), (1, 1, 0x7F, 0), (2, 2, 12, 0xF3), (3, 3, 0, 0xD1), (4, 4, 30, 0x01)])
    return {
        "one_pattern": module([0], [tune]),
        "two_patterns": module([0, 1, 0x80], [tune, effects]),
        "jump": module([1, 0], [tune, effects]),
        "truncated": module([0, 1], [tune]),
        "bad_instrument": module([0], [pattern([(5, 0, 0x80, 200)])]),
        "header_only": header + bytes(51),
        # The player's loader ends the song at a goto past the patterns: at
        # order 0 that leaves no pattern to restart with.
        "goto_past_the_patterns": module([0x83] + [0] * 50, [tune]),
    }


def door32():
    def file(lines, end=b"\r\n"):
        return end.join(lines) + end
    local = [b"0", b"0", b"38400", b"Test BBS 1.0", b"12", b"Jane Real", b"Janey", b"50", b"30", b"1", b"3"]
    telnet = [b"2", b"5", b"115200", b"Mystic BBS", b"1", b"Bob Caller", b"", b"255", b"1440", b"0", b"255"]
    serial = [b"1", b"4", b"2400", b"BBS", b"0", b"", b"The Alias", b"0", b"-5", b"4", b"1"]
    return {
        "local": file(local),
        "telnet": file(telnet, b"\n"),
        "serial": file(serial, b"\r"),
        "blanks": file([b" 2 ", b"\t7", b"0", b"x", b" 9 ", b"  Name With Blanks  ", b"\tTab\t", b"10", b"+60",
                        b"1", b"12"]) + b"\r\n\r\n",
        "ctrl_z": file(local) + b"\x1a garbage",
        "bad_number": file(local[:8] + [b"thirty"] + local[9:]),
        "short": file(local[:9]),
    }


def doorsys():
    def file(values):
        lines = [b""] * 52
        for i, v in values.items():
            lines[i - 1] = v
        return b"\r\n".join(lines) + b"\r\n"
    base = {1: b"COM0:", 2: b"38400", 4: b"2", 10: b"Jane Real", 15: b"50", 18: b"1800", 20: b"GR", 36: b"Janey"}
    return {
        "local": file(base),
        "serial": file({**base, 1: b"COM2:", 2: b"2400", 20: b"NG", 36: b""}),
        "alias_only": file({**base, 10: b"", 20: b"7E", 4: b"255", 18: b"-60"}),
        "lower_com": file({**base, 1: b"com8:", 15: b" 255 "}),
        "bad_graphics": file({**base, 20: b"RIP"}),
        "short": b"COM1:\r\n38400\r\n",
    }


def console_viewer():
    def packet(viewer, data):
        return bytes([viewer, len(data)]) + data
    def key(viewer, ch, scan=0):
        return packet(viewer, bytes([ord("K"), ch, scan]))
    def leave(viewer):
        return bytes([viewer + 21])  # control / 3 % 8 == 7
    return {
        "keys": bytes([0]) + b"".join(key(0, c) for c in b"hello\r") + key(0, 0, 59) + key(0, 0, 45),
        "watch_only": bytes([0]) + packet(0, b"W") + key(0, ord("x")),
        "three_viewers": bytes([2]) + key(0, ord("a")) + key(1, ord("b")) + key(2, ord("c")) + key(1, 0, 68),
        "odd_packets": bytes([0]) + packet(0, b"K") + packet(0, b"Kx") + packet(0, b"Q" * 40)
                       + packet(0, b"K" + b"yz" * 100) + key(0, 0x1D),
        "leaving": bytes([1]) + key(0, ord("p")) + leave(0) + key(1, ord("q")) + packet(1, b""),
    }


def settings():
    def env(*entries):
        return b"\0".join(entries)
    return {
        "ports": env(b"VIREO_COM1=fd:3,telnet=on,charset=auto", b"VIREO_COM2=telnet::2323,server=on,pace=off",
                     b"VIREO_COM3=tcp:[::1]:99,server=on,base=0x3E8,irq=5", b"VIREO_COM4=unix:/tmp/s,telnet=on",
                     b"VIREO_COM5=/dev/ttyS0,uart=16550,baud=2400", b"VIREO_COM6=stdio,charset=utf8",
                     b"VIREO_COM7=pty,uart=8250B", b"VIREO_COM8=null,base=1000,baud=115200"),
        "machine": env(b"VIREO_VIDEO=ega-mono", b"VIREO_ROWS=43", b"VIREO_MACHINE=ps2", b"VIREO_HEAP=65536",
                       b"VIREO_IDLE=spin", b"VIREO_AUDIO=wav:/tmp/x.wav", b"VIREO_SCREEN_DUMP=/tmp/d",
                       b"VIREO_DRIVE_C=/", b"VIREO_DRIVE_Z=/tmp", b"TERM=xterm"),
        "clock": env(b"VIREO_CLOCK_RATE=2.5", b"VIREO_CLOCK_START=23:59:58", b"VIREO_CLOCK_RATE=1e3",
                     b"VIREO_CLOCK_START=9:05:00"),
        "consoles": env(b"VIREO_CONSOLE=tty,socket:/tmp/c.sock", b"VIREO_CONSOLE=socket:/run/v/c",
                        b"VIREO_CONSOLE=none", b"VIREO_CONSOLE=auto,socket:", b"VIREO_CONSOLE=socket:a,socket:b"),
        "typos": env(b"VIREO_AUIDO=none", b"VIREO_COM9=null", b"VIREO_DRIVE_B=/", b"VIREO_rows=50",
                     b"VIREO_CLOCKRATE=5", b"VIREO_SOMETHING_ELSE=1", b"VIREO", b"VIREO_"),
        "bad_values": env(b"VIREO_ROWS=\x1b[2J", b"VIREO_CLOCK_RATE=inf", b"VIREO_CLOCK_RATE=1e300",
                          b"VIREO_HEAP=1073741825", b"VIREO_AUDIO=wav:", b"VIREO_CONSOLE=tty,", b"VIREO_VIDEO=",
                          b"VIREO_COM1=tcp:host", b"VIREO_COM2=null,irq", b"VIREO_COM3=fd:x,telnet=maybe"),
    }


def charset():
    UTF8, AUTO, HANG_UP = 0, 1, 3
    def door(data):
        return bytes([0, len(data)]) + data
    def offer(budget=255):
        return bytes([1, budget])
    def block(data, broken=0):
        return bytes([len(data)]) + data + bytes([broken])
    def caller(data, broken=0):
        return bytes([2]) + block(data, broken)
    def push(budget=255):
        return bytes([3, budget])
    READ = bytes([4])
    screen = b"\x1b[1;37m\xc9\xcd\xcd\xbb\r\n\xba Caf\x82 \xdb\xb2\xb1\xb0 \x7f\xba\r\n"
    typed = "h\u00e9llo \u2554\u20ac\U0001F600\r".encode() + b"\xc0\xaf\xed\xa0\x80\xf4\x90"
    def probe(blocks, budget=255, mode=AUTO):
        return bytes([mode, len(blocks)]) + b"".join(block(b) for b in blocks) + bytes([budget])
    return {
        "utf8": bytes([UTF8, 0]) + door(screen) + offer(5) + offer(1) + push(2) + offer(0) + caller(typed)
                + offer(),
        "split": bytes([UTF8, 0]) + door(screen) + b"".join(offer(k) for k in (1, 2, 3, 4, 7))
                 + caller(b"\xe2\x95") + caller(b"\x94x") + caller(b"\xe2", 1) + caller(b"\x82\xac") + push(1),
        "auto_utf8": probe([b"\x1b[5;1R", b"\x1b[5;2R"]) + door(screen) + offer(3) + offer() + caller(typed),
        "auto_cp437": probe([b"k\x1b[12;40R\x1b[12", b";42Rz"]) + door(screen) + offer() + caller(screen),
        "auto_late": probe([b"ab\x1b[3;1R"], 1) + caller(b"\x1b[3;2Rcd") + door(b"x") + offer(2) + READ,
        "auto_silent": probe([]) + caller(b"\x1b[1;1R") + READ + door(screen) + offer(),
        "auto_kept": probe([b"typed early\x1b["], 4) + READ + door(b"hi") + offer() + READ + caller(b"later"),
        "hang_up": probe([b"\x1b[2;2R"], 2, HANG_UP) + door(screen) + offer(9) + caller(b"x"),
        # U+00A0 becomes 0xFF, the PC's blank, which goes out as a space.
        "nbsp": bytes([UTF8, 0]) + caller("T\u00a0\u00a0".encode()) + door(b"\xff T") + offer(),
    }


def door_link():
    def message(data):
        return bytes([len(data)]) + data
    def fields(kind, *entries):
        return message(kind + b"".join(e + b"\0" for e in entries))
    return {
        "page_answered": fields(b"S", b"event=paging", b"at=5", b"operator=1", b"handle=@X0FSysop", b"reason=help",
                                b"seconds=30", b"tune=/t", b"started=5", b"replay=1")
                         + fields(b"I", b"program=pager1", b"bbs=other", b"node=7", b"caller=Ann \xc3\xa4",
                                  b"line=telnet", b"address=1.2.3.4:5", b"timeleft=600")
                         + fields(b"S", b"event=answered", b"at=9", b"from=web") + message(b"E\0\0\0\0"),
        "chat_and_frames": fields(b"I", b"node=7", b"timeleft=61") + fields(b"S", b"event=chat-begun")
                           + message(b"F\x01\0\0\x01\x03" + b"A\x07" * 80) + fields(b"I", b"node=7", b"timeleft=59")
                           + fields(b"S", b"event=chat-ended") + fields(b"S", b"event=not-answered"),
    }


def server_handshakes():
    IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
    def piece(data, ms=5):
        return bytes([len(data)]) + data + bytes([ms])
    agreed = bytes([IAC, DO, 0, IAC, WILL, 0, IAC, DO, 1, IAC, DO, 3, IAC, WILL, 3])
    offered = bytes([IAC, WILL, 31, IAC, SB, 31, 0, 80, 0, 25, IAC, SE, IAC, WILL, 24, IAC, WILL, 32, IAC, DO, 42])
    answers = bytes([IAC, SB, 24, 0]) + b"ANSI" + bytes([IAC, SE, IAC, SB, 32, 0]) + b"38400,38400" + \
        bytes([IAC, SE]) + bytes([IAC, SB, 42, 2]) + b"UTF-8" + bytes([IAC, SE])
    greeting = b"\0rowan\0pager2\0ansi/38400\0"
    window = b"\xff\xffss\0\x19\0\x50\0\0\0\0"
    return {
        "telnet_full": b"\0" + piece(agreed + offered) + piece(answers),
        "telnet_raw": b"\0" + piece(b"hello there", 250) + piece(b"", 250) + piece(b"", 250) + piece(b"", 250),
        "telnet_name": b"\1" + piece(agreed) + piece(b"", 250) * 4 + piece(b"Rowam\bn Ashby\r\n"),
        "telnet_own_charset": b"\0" + piece(bytes([IAC, WILL, 42, IAC, SB, 42, 1]) + b";IBM437;UTF-8" +
                                         bytes([IAC, SE])),
        "rlogin": b"\2" + piece(greeting) + piece(window),
        "rlogin_split": b"\2" + b"".join(piece(greeting[k:k + 3], 1) for k in range(0, len(greeting), 3)),
        "rlogin_bad": b"\2" + piece(b"\0ro\x1bwan\0\0xterm\0"),
    }


def main():
    for name, make in [("fuzz_write_colour", write_colour), ("fuzz_ansi_feed", ansi_feed),
                       ("fuzz_caller_input", caller_input), ("fuzz_page_ini", page_ini),
                       ("fuzz_door_records", door_records), ("fuzz_telnet_codec", telnet_codec),
                       ("fuzz_hsc_load", hsc_load), ("fuzz_door32", door32), ("fuzz_doorsys", doorsys),
                       ("fuzz_console_viewer", console_viewer), ("fuzz_settings", settings),
                       ("fuzz_charset", charset), ("fuzz_door_link", door_link),
                       ("fuzz_server_handshakes", server_handshakes)]:
        out = os.path.join(HERE, "corpus", name)
        os.makedirs(out, exist_ok=True)
        for seed, data in make().items():
            with open(os.path.join(out, seed), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()

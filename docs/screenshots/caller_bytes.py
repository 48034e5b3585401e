#!/usr/bin/env python3
"""Runs a door with a caller on descriptor 3 and keeps what the caller receives.

    caller_bytes.py OUT COMMAND [ARG...]

The caller is the other end of a socket pair: it sends nothing and reads
every byte until the door ends and its end closes; OUT then holds those bytes
exactly (code page 437 and ANSI sequences, as a BBS terminal gets them). The
door's setting for the line is VIREO_COM1=fd:3. Exits with the door's code.
"""
import os
import socket
import subprocess
import sys


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: caller_bytes.py OUT COMMAND [ARG...]")
    out, command = sys.argv[1], sys.argv[2:]
    door_end, caller_end = socket.socketpair()
    door_fd = door_end.fileno()
    door = subprocess.Popen(command, preexec_fn=lambda: os.dup2(door_fd, 3), pass_fds=(3,),
                            stdin=subprocess.DEVNULL)
    door_end.close()
    received = bytearray()
    while True:
        chunk = caller_end.recv(65536)
        if not chunk:
            break
        received += chunk
    caller_end.close()
    code = door.wait()
    with open(out, "wb") as f:
        f.write(received)
    sys.exit(code)


if __name__ == "__main__":
    main()

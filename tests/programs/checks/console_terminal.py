#!/usr/bin/env python3
"""`vboard run Printf` on a terminal: raw while it runs (a key goes at once,
unechoed, and is answered), Ctrl-C still stops it, and the terminal's
settings are back afterwards.
    console_terminal.py VBOARD"""
import os
import pty
import select
import sys
import termios
import time


def read_until(fd, wanted, seconds):
    """Output processing is left on (for vboard's own lines on stderr): the
    terminal shows the board's CR LF as CR CR LF."""
    got = b""
    end = time.monotonic() + seconds
    while wanted not in got and time.monotonic() < end:
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try:
                got = (got + os.read(fd, 4096)).replace(b"\r\r\n", b"\r\n")
            except OSError:
                break
    return got


def main():
    vboard = sys.argv[1]
    line = b"\r\nThis is a test for UART!\r\n"
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(vboard, [vboard, "run", "Printf"])
    before = termios.tcgetattr(fd)  # the child's terminal as it was given
    first = read_until(fd, line, 10)
    if line not in first:
        return f"no test line at start: {first!r}"
    during = termios.tcgetattr(fd)
    if during[3] & (termios.ICANON | termios.ECHO):
        return "the terminal is not raw while the board runs"
    if not during[3] & termios.ISIG:
        return "Ctrl-C would not stop the run"
    os.write(fd, b"y")
    answer = read_until(fd, line, 5)
    if line not in answer or b"y" in answer.replace(line, b""):
        return f"a typed y was not answered (or was echoed): {answer!r}"
    os.write(fd, b"\x03")
    _, status = os.waitpid(pid, 0)
    after = termios.tcgetattr(fd)
    if after != before:
        return f"the terminal's settings are not restored: {before} / {after}"
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 128 + 2:
        return f"Ctrl-C ended the run with status {status}, not 130 (128 + SIGINT)"
    return None


if __name__ == "__main__":
    problem = main()
    if problem:
        print(problem)
        sys.exit(1)

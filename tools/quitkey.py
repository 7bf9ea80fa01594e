"""Runs a full-screen terminal program (QEMU's curses display) on all rows of this terminal
but the bottom one, which always shows how to quit; Ctrl-a then x ends the program.

usage: quitkey.py [--watch FILE]... HINT PROGRAM [ARGS...]

Every key goes to the program except Ctrl-a, which waits for the next key: x ends the program
(SIGTERM to the process this script started, which QEMU takes as a request to quit), a second
Ctrl-a sends one Ctrl-a, anything else is sent after the Ctrl-a: the keys of QEMU's own
multiplexed terminal. Every terminal passes Ctrl-a on, on every keyboard layout; Alt
combinations depend on the terminal's settings, an Esc prefix on timing, and in the program's
raw mode Ctrl-C is only a key.

--watch FILE: a file the program writes lines to (QEMU's debug console, tools/watchdog's
words): a line that says a handout's stub was reached ("not written yet: screen"), that a gate
did not end its interrupt, that the kernel's activities all wait, or that the machine runs
with interrupts off, goes into the bottom row before the hint as soon as it is written, cut so
that the hint still shows. A stub of the screen itself draws nothing on the screen, so the
terminal is the one place where it shows while the program runs. May be given more than once.

Without a terminal on standard input this only runs the program.
"""

import errno
import fcntl
import os
import pty
import select
import signal
import struct
import sys
import termios
import tty

PREFIX = b"\x01"  # Ctrl-a
# What a handout's stub writes to the debug console, followed by its topic; what the kernel
# writes there about a gate that did not end its interrupt and about activities that all wait;
# what tools/watchdog says about a machine that runs with interrupts off.
WATCHED_LINES = (b"not written yet", b"is still in service after its gate returned",
                 b"stalled: ", b"tools/run: ")
# How often the watched file is looked at while nothing else happens, in seconds.
WATCH_INTERVAL = 0.1
QUIT = (b"x", b"X", b"\x18")  # x, also with Ctrl still held


def terminal_size(fd):
    rows, columns, _, _ = struct.unpack("HHHH", fcntl.ioctl(fd, termios.TIOCGWINSZ, bytes(8)))
    return rows, columns


def set_size(fd, rows, columns):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


class HintLine:
    """The bottom row of the real terminal, redrawn after everything the program writes:
    the program may clear the screen or switch to the alternate one at any time."""

    def __init__(self, text):
        self.text = self.hint = text.encode()
        self.rows, self.columns = terminal_size(sys.stdout.fileno())

    def show_before(self, line):
        """The hint with line before it, cut so that the hint keeps its room."""
        room = max(self.columns - 1 - len(self.hint) - 3, 0)
        self.text = line[:room] + b" | " + self.hint

    def program_rows(self):
        return max(self.rows - 1, 1)

    def draw(self):
        line = self.text[: self.columns - 1]
        # Save the cursor, keep the program's scrolling above the hint, write the hint in
        # reverse video, restore the cursor (setting the scroll region moves it home).
        sys.stdout.buffer.write(
            b"\x1b7\x1b[1;%dr\x1b[%d;1H\x1b[0;7m%s\x1b[0m\x1b[K\x1b8"
            % (self.program_rows(), self.rows, line))
        sys.stdout.flush()

    def resize(self):
        self.rows, self.columns = terminal_size(sys.stdout.fileno())

    def remove(self):
        sys.stdout.buffer.write(b"\x1b7\x1b[r\x1b8\x1b[%d;1H\x1b[K" % self.rows)
        sys.stdout.flush()


def ends_inside_a_sequence(data):
    """Whether data stops inside an escape sequence or a UTF-8 character, where the hint's own
    sequences would corrupt what the program writes next."""
    escape = data.rfind(b"\x1b", max(len(data) - 64, 0))
    if escape >= 0:
        tail = data[escape + 1:]
        if not tail:
            return True
        if tail[:1] == b"[":
            if not any(0x40 <= byte <= 0x7E for byte in tail[1:]):
                return True
        elif tail[:1] == b"]":
            if b"\x07" not in tail:
                return True
        elif tail[:1] in (b"(", b")", b"#", b"%") and len(tail) < 2:
            return True
    for back in range(1, min(len(data), 3) + 1):
        byte = data[-back]
        if byte >= 0xC0:  # the lead byte of a character of 2, 3 or 4 bytes
            length = 2 if byte < 0xE0 else 3 if byte < 0xF0 else 4
            return back < length
        if byte < 0x80:
            break
    return False


class Watched:
    """The lines of a file that say a stub was reached or name a mistake (WATCHED_LINES), read
    as the file grows."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.pending = b""

    def new_stub_lines(self):
        try:
            with open(self.path, "rb") as watched:
                watched.seek(self.offset)
                data = watched.read()
        except OSError:
            return []
        self.offset += len(data)
        lines = (self.pending + data).split(b"\n")
        self.pending = lines.pop()
        return [line.strip() for line in lines
                if any(marker in line for marker in WATCHED_LINES)]


def write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]


def run(hint_text, command, watch=()):
    hint = HintLine(hint_text)
    watched = [Watched(path) for path in watch]
    child, master = pty.fork()
    if child == 0:
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    set_size(master, hint.program_rows(), hint.columns)

    def resized(signum, frame):
        hint.resize()
        set_size(master, hint.program_rows(), hint.columns)
        hint.draw()

    signal.signal(signal.SIGWINCH, resized)
    saved = termios.tcgetattr(sys.stdin.fileno())
    tty.setraw(sys.stdin.fileno())
    hint.draw()
    prefix_pending = False
    inputs = [sys.stdin.fileno(), master]
    try:
        while True:
            try:
                readable, _, _ = select.select(inputs, [], [],
                                               WATCH_INTERVAL if watched else None)
            except InterruptedError:
                continue
            for each in watched:
                for line in each.new_stub_lines():
                    hint.show_before(line.replace(b"\r", b""))
                    hint.draw()
            if master in readable:
                try:
                    output = os.read(master, 65536)
                except OSError as error:
                    if error.errno != errno.EIO:
                        raise
                    output = b""
                if not output:
                    break  # the program has ended: its terminal closed
                sys.stdout.buffer.write(output)
                if ends_inside_a_sequence(output):
                    sys.stdout.flush()
                else:
                    hint.draw()
            if sys.stdin.fileno() in readable:
                keys = os.read(sys.stdin.fileno(), 1024)
                if not keys:
                    # The terminal is gone: nobody is left to see the program or to quit it.
                    inputs.remove(sys.stdin.fileno())
                    os.kill(child, signal.SIGTERM)
                forward = b""
                for key in (keys[i:i + 1] for i in range(len(keys))):
                    if prefix_pending:
                        prefix_pending = False
                        if key in QUIT:
                            os.kill(child, signal.SIGTERM)
                            continue
                        forward += PREFIX if key == PREFIX else PREFIX + key
                    elif key == PREFIX:
                        prefix_pending = True
                    else:
                        forward += key
                if forward:
                    write_all(master, forward)
    finally:
        termios.tcsetattr(sys.stdin.fileno(), termios.TCSAFLUSH, saved)
        hint.remove()
    _, status = os.waitpid(child, 0)
    if os.WIFSIGNALED(status):
        return 0 if os.WTERMSIG(status) == signal.SIGTERM else 128 + os.WTERMSIG(status)
    return os.WEXITSTATUS(status)


def main():
    arguments = sys.argv[1:]
    watch = []
    while arguments[:1] == ["--watch"] and len(arguments) >= 2:
        watch.append(arguments[1])
        arguments = arguments[2:]
    if len(arguments) < 2:
        sys.exit("usage: quitkey.py [--watch FILE]... HINT PROGRAM [ARGS...]")
    hint_text, command = arguments[0], arguments[1:]
    if not (os.isatty(sys.stdin.fileno()) and os.isatty(sys.stdout.fileno())):
        os.execvp(command[0], command)
    sys.exit(run(hint_text, command, watch))


if __name__ == "__main__":
    main()

"""What a file of a handout shows a reader as text, for the leak check: its lines as they stand,
and the text that a viewer or a program makes of them, where a body could hide from a plain
comparison of lines:

- markup (a web page, an SVG picture): the text between the tags, each block tag (a <text> of
  an SVG, a <br> or <pre>) a line break, and the entities (&gt;) decoded;
- the strings of a file with escapes (JSON, a script): each string apart, its \\n a line
  break, its \\" a quote, and so on;
- a PNG: the text of its text chunks (tEXt, zTXt, iTXt), where a tool keeps notes.

Any other file with a NUL byte in its first 8 KiB is no text, and shows none.
"""

import html
import re
import struct
import zlib

BINARY = b"\0"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# Tags that a browser or an SVG viewer shows as a break between lines of text.
BLOCK_TAG = re.compile(r"</?(?:text|tspan|br|p|div|pre|li|tr|td|th|h[1-6]|title|desc|table)\b"
                       r"[^>]*>", re.IGNORECASE)
TAG = re.compile(r"<[!/?A-Za-z][^<>]*>")
ESCAPE = re.compile(r"\\(u[0-9a-fA-F]{4}|.)")
STRING = re.compile(r'"((?:[^"\\\n]|\\.)*)"|\'((?:[^\'\\\n]|\\.)*)\'|`((?:[^`\\]|\\.)*)`')
ESCAPED = {"n": "\n", "t": "\t", "r": ""}


def unescaped(text):
    """A string's text with its escapes decoded in one pass (\\\\n stays a backslash and n)."""
    def decode(match):
        code = match.group(1)
        if code.startswith("u") and len(code) == 5:
            return chr(int(code[1:], 16))
        return ESCAPED.get(code, code)
    return ESCAPE.sub(decode, text)


def markup_text(text):
    return html.unescape(TAG.sub("", BLOCK_TAG.sub("\n", text)))


def png_text(content):
    """The text of a PNG's text chunks, one after the other."""
    texts = []
    position = len(PNG_SIGNATURE)
    while position + 8 <= len(content):
        length, kind = struct.unpack(">I4s", content[position:position + 8])
        data = content[position + 8:position + 8 + length]
        position += 12 + length
        _, _, value = data.partition(b"\0")
        try:
            if kind == b"tEXt":
                texts.append(value.decode("latin-1"))
            elif kind == b"zTXt":
                texts.append(zlib.decompress(value[1:]).decode("latin-1"))
            elif kind == b"iTXt":
                compressed, rest = value[:1], value[2:]
                _, _, rest = rest.partition(b"\0")  # the language
                _, _, rest = rest.partition(b"\0")  # the translated keyword
                texts.append((zlib.decompress(rest) if compressed == b"\1" else rest)
                             .decode("utf-8", errors="replace"))
        except zlib.error:
            continue
    return "\n".join(texts)


def views(content):
    """The texts a file's bytes show: [] for no text, else the text itself first, then what
    its markup and its escapes make of it where it has them."""
    if content.startswith(PNG_SIGNATURE):
        text = png_text(content)
    elif BINARY in content[:8192]:
        return []
    else:
        text = content.decode("utf-8", errors="replace")
    shown = [text]
    if "\\" in text:
        shown.append("\n".join(unescaped("".join(parts)) for parts in STRING.findall(text)))
    for view in list(shown):
        if "<" in view and ">" in view:
            shown.append(markup_text(view))
    return shown

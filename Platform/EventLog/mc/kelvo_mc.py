#!/usr/bin/env python3
"""Message compiler: turns a module's message file (.mc) into a C++ table and a header.

A message file is UTF-8 text made of blocks:

    # A comment line.
    MessageId=0xC0040002 Severity=Error SymbolicName=ORB_E_LOAD_FAILED
    [en] Load of some active object failed.%r
    [ru] Не удалось загрузить активный объект.%r

    StringId=101 SymbolicName=IDS_CONFIGURATION
    [en] Configuration
    [ru] Конфигурация

A block starts with a `MessageId=` (a 32-bit message id, which is also an HRESULT) or a
`StringId=` (a user-interface string id, 0..65535) line. `Severity=` (Success,
Informational, Warning, Error) is optional and must agree with the top two bits of the id;
`SymbolicName=` puts a constant into the generated header.

Each text is introduced by a language tag: `[en]` (1033), `[ru]` (1049) or a decimal
language id such as `[1049]`. Either the text follows the tag on the same line (after one
blank), or the tag stands alone and the text is every following line up to a line holding
only a point. Lines of a message are joined by CR LF and the text ends with CR LF, as the
formatter expects (a text ending in %0 loses that line break when formatted). Lines of a
string are joined by LF and nothing is added. Every block needs an English text: it is the
module's own text and serves every language without one.

Usage: kelvo_mc.py --module NAME --cpp OUT.cpp --header OUT.h INPUT.mc
"""

import argparse
import os
import re
import sys

LANGUAGE_TAGS = {"en": 1033, "ru": 1049}
SEVERITIES = {"success": 0, "informational": 1, "warning": 2, "error": 3}
ENGLISH = 1033


class CompileError(Exception):
    pass


class Block:
    def __init__(self, kind, ident, line, symbol):
        self.kind = kind  # "message" or "string"
        self.ident = ident
        self.line = line
        self.symbol = symbol
        self.texts = {}  # language id -> text


def parse_number(text, where, limit):
    try:
        value = int(text, 16) if text.lower().startswith("0x") else int(text, 10)
    except ValueError:
        raise CompileError(f"{where}: '{text}' is not a number")
    if value < 0 or value > limit:
        raise CompileError(f"{where}: {text} is out of range (0..{limit:#x})")
    return value


def parse_header(fields, where):
    kind_field, _, ident_text = fields[0].partition("=")
    kind = "message" if kind_field == "MessageId" else "string"
    ident = parse_number(ident_text, where, 0xFFFFFFFF if kind == "message" else 0xFFFF)
    symbol = None
    severity = None
    for field in fields[1:]:
        name, eq, value = field.partition("=")
        if not eq or not value:
            raise CompileError(f"{where}: expected Name=Value, found '{field}'")
        if name == "SymbolicName":
            if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", value):
                raise CompileError(f"{where}: '{value}' is not a valid symbolic name")
            symbol = value
        elif name == "Severity" and kind == "message":
            if value.lower() not in SEVERITIES:
                raise CompileError(f"{where}: unknown severity '{value}'")
            severity = SEVERITIES[value.lower()]
        else:
            raise CompileError(f"{where}: unknown field '{name}'")
    if severity is not None and (ident >> 30) != severity:
        raise CompileError(
            f"{where}: severity {fields_value(fields, 'Severity')} does not match the top bits of {ident:#010x}")
    return kind, ident, symbol


def fields_value(fields, name):
    for field in fields:
        if field.startswith(name + "="):
            return field.partition("=")[2]
    return ""


def parse_language(tag, where):
    if tag in LANGUAGE_TAGS:
        return LANGUAGE_TAGS[tag]
    if tag.isdigit():
        value = int(tag)
        if 0 < value <= 0xFFFF:
            return value
    raise CompileError(f"{where}: unknown language '[{tag}]' (use [en], [ru] or a decimal language id)")


def parse(path, lines):
    blocks = []
    current = None
    i = 0
    while i < len(lines):
        number = i + 1
        where = f"{path}:{number}"
        raw = lines[i]
        i += 1
        stripped = raw.strip()
        if not stripped or stripped.startswith("#"):
            continue
        if stripped.startswith("MessageId=") or stripped.startswith("StringId="):
            kind, ident, symbol = parse_header(stripped.split(), where)
            current = Block(kind, ident, number, symbol)
            blocks.append(current)
            continue
        match = re.match(r"\[([^\]]*)\]", raw)
        if not match:
            raise CompileError(f"{where}: expected MessageId=, StringId= or a language tag such as [en]")
        if current is None:
            raise CompileError(f"{where}: a text before the first MessageId= or StringId=")
        language = parse_language(match.group(1), where)
        if language in current.texts:
            raise CompileError(f"{where}: a second [{match.group(1)}] text for id {current.ident:#x}")
        rest = raw[match.end():]
        if rest.strip():
            if not rest.startswith(" "):
                raise CompileError(f"{where}: one blank must separate the language tag from the text")
            text_lines = [rest[1:]]
        else:
            text_lines = []
            while True:
                if i >= len(lines):
                    raise CompileError(f"{where}: the text has no closing line '.'")
                line = lines[i]
                i += 1
                if line == ".":
                    break
                text_lines.append(line)
        if current.kind == "message":
            text = "\r\n".join(text_lines) + "\r\n"
        else:
            text = "\n".join(text_lines)
        current.texts[language] = text
    seen = {}
    for block in blocks:
        key = (block.kind, block.ident)
        if key in seen:
            raise CompileError(f"{path}:{block.line}: id {block.ident:#x} is already defined on line {seen[key]}")
        seen[key] = block.line
        if ENGLISH not in block.texts:
            raise CompileError(f"{path}:{block.line}: id {block.ident:#x} has no [en] text")
    symbols = {}
    for block in blocks:
        if block.symbol:
            if block.symbol in symbols:
                raise CompileError(f"{path}:{block.line}: symbolic name {block.symbol} is already used")
            symbols[block.symbol] = block
    return blocks


def c_string(text):
    out = ['"']
    for byte in text.encode("utf-8"):
        ch = chr(byte)
        if ch == '"' or ch == "\\":
            out.append("\\" + ch)
        elif 0x20 <= byte < 0x7F and ch != "?":
            out.append(ch)
        else:
            # Octal escapes stop after three digits, so a following digit is never swallowed.
            out.append(f"\\{byte:03o}")
    out.append('"')
    return "".join(out)


def generate_cpp(module, source_name, header_include, blocks):
    def entries(kind):
        rows = []
        for block in sorted((b for b in blocks if b.kind == kind), key=lambda b: b.ident):
            for language in sorted(block.texts):
                rows.append(f"    {{{block.ident:#010x}u, {language}, {c_string(block.texts[language])}}},")
        return rows

    messages = entries("message")
    strings = entries("string")
    out = [
        f"// Generated from {source_name} by kelvo_mc.py. Do not edit.",
        f'#include "{header_include}"',
        '#include "Platform/EventLog/MessageTable.h"',
        "",
        "namespace {",
        "",
    ]
    if messages:
        out += ["const ::Platform::EventLog::TextEntry kMessages[] = {"] + messages + ["};", ""]
    if strings:
        out += ["const ::Platform::EventLog::TextEntry kStrings[] = {"] + strings + ["};", ""]
    out += [
        "const ::Platform::EventLog::MessageTable kTable{",
        f"    {c_string(module)},",
        f"    {'kMessages' if messages else 'nullptr'}, {len(messages)},",
        f"    {'kStrings' if strings else 'nullptr'}, {len(strings)},",
        "};",
        "",
        "// Registered while this module is loaded, so lookups for the module find its texts.",
        "const ::Platform::EventLog::TableRegistration kRegistration(kTable);",
        "",
        "} // namespace",
        "",
    ]
    return "\n".join(out)


def generate_header(source_name, blocks):
    out = [
        f"// Generated from {source_name} by kelvo_mc.py. Do not edit.",
        "#pragma once",
        '#include "Platform/Base/Hresult.h"',
        "",
    ]
    for block in blocks:
        if not block.symbol:
            continue
        if block.kind == "message":
            out.append(f"inline constexpr ::Platform::HRESULT {block.symbol} = "
                       f"static_cast<::Platform::HRESULT>({block.ident:#010x}u);")
        else:
            out.append(f"inline constexpr unsigned {block.symbol} = {block.ident}u;")
    out.append("")
    return "\n".join(out)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    parser = argparse.ArgumentParser(description="Compile a message file into a C++ message table.")
    parser.add_argument("--module", required=True, help="name of the module the table belongs to")
    parser.add_argument("--cpp", required=True, help="generated C++ source")
    parser.add_argument("--header", required=True, help="generated header with the symbolic names")
    parser.add_argument("--include", help="how the generated source includes the header")
    parser.add_argument("input")
    args = parser.parse_args(argv)
    try:
        with open(args.input, "rb") as f:
            data = f.read()
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError as e:
            line = data[: e.start].count(b"\n") + 1
            raise CompileError(f"{args.input}:{line}: the file is not valid UTF-8")
        if text.startswith("\ufeff"):
            text = text[1:]
        lines = [line.rstrip("\r") for line in text.split("\n")]
        if lines and lines[-1] == "":
            lines.pop()
        blocks = parse(args.input, lines)
    except CompileError as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"error: {args.input}: {e.strerror}", file=sys.stderr)
        return 1
    source_name = os.path.basename(args.input)
    include = args.include or os.path.basename(args.header)
    write_if_changed(args.header, generate_header(source_name, blocks))
    write_if_changed(args.cpp, generate_cpp(args.module, source_name, include, blocks))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

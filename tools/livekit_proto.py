#!/usr/bin/env python3
"""Writes the media server's signalling messages as one .proto file.

The published protocol package ships no .proto files, only the message tables
that its code generator produced (one `*_pb.js` per .proto). Those tables keep
every field number, type, label, oneof and enum value, which is all the wire
format needs. This reads them and writes every message and enum reachable from
`livekit.SignalRequest` and `livekit.SignalResponse`.

    livekit_proto.py <folder holding gen/> <output .proto>
"""

import pathlib
import re
import sys

ROOTS = ("livekit.SignalRequest", "livekit.SignalResponse")
PACKAGE = "livekit"

SCALARS = {
    1: "double", 2: "float", 3: "int64", 4: "uint64", 5: "int32", 6: "fixed64",
    7: "fixed32", 8: "bool", 9: "string", 12: "bytes", 13: "uint32", 15: "sfixed32",
    16: "sfixed64", 17: "sint32", 18: "sint64",
}
WELL_KNOWN = {
    "Timestamp": ("google.protobuf.Timestamp", "google/protobuf/timestamp.proto"),
    "Duration": ("google.protobuf.Duration", "google/protobuf/duration.proto"),
    "Struct": ("google.protobuf.Struct", "google/protobuf/struct.proto"),
    "Any": ("google.protobuf.Any", "google/protobuf/any.proto"),
}

MESSAGE_RE = re.compile(
    r'export const (\w+) = /\*@__PURE__\*/ proto3\.makeMessageType\(\s*"([\w.]+)",\s*'
    r'(?:\(\) => \[(.*?)\n  \]|\[\]),?', re.S)
ENUM_RE = re.compile(
    r'export const (\w+) = /\*@__PURE__\*/ proto3\.makeEnum\(\s*"([\w.]+)",\s*\[(.*?)\n  \],?', re.S)
IMPORT_RE = re.compile(r'import \{([^}]*)\} from "(\.[^"]+)";')
FIELD_RE = re.compile(r'^\s*\{ no: (\d+), name: "(\w+)", kind: "(\w+)"(.*)\},?\s*$', re.M)
VALUE_RE = re.compile(r'\{no: (-?\d+), name: "(\w+)"')
TYPE_REF_RE = re.compile(r'T: (?:proto3\.getEnumType\((\w+)\)|(\w+))')


class Failure(Exception):
    pass


def parse_files(root):
    """Answers {file: exports}, {file: imports} and all definitions by full name."""
    exports, imports, definitions = {}, {}, {}
    for path in sorted(root.glob("gen/**/*_pb.js")):
        text = path.read_text(encoding="utf-8")
        own = {}
        for local, full, body in MESSAGE_RE.findall(text):
            fields = []
            for no, name, kind, rest in FIELD_RE.findall(body):
                fields.append({"no": int(no), "name": name, "kind": kind, "rest": rest})
            own[local] = full
            definitions[full] = {"kind": "message", "fields": fields, "file": path}
        for local, full, body in ENUM_RE.findall(text):
            values = [(int(no), name) for no, name in VALUE_RE.findall(body)]
            own[local] = full
            definitions[full] = {"kind": "enum", "values": values, "file": path}
        exports[path] = own
        imports[path] = [(names, (path.parent / source).resolve())
                         for names, source in IMPORT_RE.findall(text)]
    return exports, imports, definitions


def resolver(exports, imports):
    def resolve(path, local):
        if local in exports[path]:
            return exports[path][local]
        for names, source in imports[path]:
            if local in [n.strip() for n in names.split(",")]:
                if source not in exports:
                    raise Failure(f"{path.name}: {local} comes from unknown {source}")
                return resolve(source, local)
        if local in WELL_KNOWN:
            return WELL_KNOWN[local][0]
        raise Failure(f"{path.name}: unknown type {local}")
    return resolve


def field_type(field, resolve, path):
    """Answers (label, type text, referenced full names)."""
    rest, kind = field["rest"], field["kind"]
    label = "repeated " if "repeated: true" in rest else ("optional " if "opt: true" in rest else "")
    if kind == "map":
        key = re.search(r'K: (\d+)', rest)
        value = re.search(r'V: \{kind: "(\w+)", (T: [^}]*)\}', rest)
        if not key or not value:
            raise Failure(f"{path.name}: unreadable map {field['name']}")
        value_text, refs = single_type(value.group(1), value.group(2), resolve, path)
        return "", f"map<{SCALARS[int(key.group(1))]}, {value_text}>", refs
    text, refs = single_type(kind, rest, resolve, path)
    return label, text, refs


def single_type(kind, rest, resolve, path):
    if kind == "scalar":
        number = re.search(r'T: (\d+)', rest)
        if not number or int(number.group(1)) not in SCALARS:
            raise Failure(f"{path.name}: unknown scalar in {rest}")
        return SCALARS[int(number.group(1))], []
    match = TYPE_REF_RE.search(rest)
    if kind not in ("message", "enum") or not match:
        raise Failure(f"{path.name}: unknown field kind {kind}")
    full = resolve(path, match.group(1) or match.group(2))
    return "." + full, [full]


def reachable(definitions, resolve):
    seen, queue = set(), list(ROOTS)
    while queue:
        full = queue.pop()
        if full in seen or full.startswith("google.protobuf."):
            continue
        if full not in definitions:
            raise Failure(f"missing definition {full}")
        seen.add(full)
        parent = full.rsplit(".", 1)[0]
        if parent in definitions:  # a nested type needs its enclosing message
            queue.append(parent)
        definition = definitions[full]
        if definition["kind"] == "message":
            for field in definition["fields"]:
                _, _, refs = field_type(field, resolve, definition["file"])
                queue.extend(refs)
    return seen


def render(definitions, names, resolve):
    imports = set()
    children = {}
    for full in names:
        if not full.startswith(PACKAGE + "."):
            raise Failure(f"{full} is outside package {PACKAGE}")
        children.setdefault(full.rsplit(".", 1)[0], []).append(full)

    def emit(full, depth):
        pad = "  " * depth
        definition = definitions[full]
        short = full.rsplit(".", 1)[1]
        if definition["kind"] == "enum":
            lines = [f"{pad}enum {short} {{"]
            if any(no < 0 for no, _ in definition["values"]):
                raise Failure(f"{full}: negative enum value")
            lines += [f"{pad}  {name} = {no};" for no, name in definition["values"]]
            return lines + [f"{pad}}}"]
        lines = [f"{pad}message {short} {{"]
        for child in sorted(children.get(full, [])):
            lines += emit(child, depth + 1)
        oneofs_done = set()
        fields = definition["fields"]
        for field in fields:
            oneof = re.search(r'oneof: "(\w+)"', field["rest"])
            if oneof:
                group = oneof.group(1)
                if group in oneofs_done:
                    continue
                oneofs_done.add(group)
                lines.append(f"{pad}  oneof {group} {{")
                for member in fields:
                    if re.search(rf'oneof: "{group}"', member["rest"]):
                        _, text, _ = field_type(member, resolve, definition["file"])
                        lines.append(f"{pad}    {text} {member['name']} = {member['no']};")
                lines.append(f"{pad}  }}")
                continue
            label, text, _ = field_type(field, resolve, definition["file"])
            for short_name, (wk_full, wk_file) in WELL_KNOWN.items():
                if text == "." + wk_full or text.endswith(", ." + wk_full + ">"):
                    imports.add(wk_file)
            lines.append(f"{pad}  {label}{text} {field['name']} = {field['no']};")
        return lines + [f"{pad}}}"]

    body = []
    for full in sorted(children.get(PACKAGE, [])):
        body += emit(full, 0) + [""]
    head = [
        "// Generated by tools/livekit_proto.py from the published message tables",
        "// of @livekit/protocol (Apache-2.0). Do not edit.",
        'syntax = "proto3";',
        "",
        f"package {PACKAGE};",
        "",
    ]
    head += [f'import "{name}";' for name in sorted(imports)]
    return "\n".join(head + ([""] if imports else []) + body)


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    root, output = pathlib.Path(argv[1]).resolve(), pathlib.Path(argv[2])
    try:
        exports, imports, definitions = parse_files(root)
        resolve = resolver(exports, imports)
        names = reachable(definitions, resolve)
        text = render(definitions, names, resolve)
    except Failure as failure:
        print(f"livekit_proto: {failure}", file=sys.stderr)
        return 1
    output.parent.mkdir(parents=True, exist_ok=True)
    temporary = output.with_suffix(".tmp")
    temporary.write_text(text, encoding="utf-8")
    temporary.replace(output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

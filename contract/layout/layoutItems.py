#!/usr/bin/env python3
"""Lists what winsim's Windows headers declare, as the layout probe's items.

Usage: layoutItems.py OUT HEADER...
Writes to OUT one line per item: LAYOUT_SIZE(type) for every type with a size,
LAYOUT_MEMBER(type, member) for every member of every structure and union, LAYOUT_VALUE(name)
for every object-like macro with a value (LAYOUT_UNDEFINED(name) where the headers lack it) and
every enumerator, and LAYOUT_KEY(name) for every property key. The probe prints each item
with the headers it is built against; the same list built against Windows' headers must print
the same.
"""
import re
import sys

# Macros that are not constants of the API: export and calling-convention markers, include
# guards, initialisers, text literals.
SKIP_MACROS = {'WINSIM_API', 'WINAPI', 'CALLBACK', 'APIENTRY', 'MI_CALL'}


def strip_comments(text):
    text = re.sub(r'/\*.*?\*/', ' ', text, flags=re.S)
    return re.sub(r'//[^\n]*', ' ', text)


def join_continuations(text):
    return re.sub(r'\\\n', ' ', text)


def items(paths):
    sizes, members, values = [], [], []
    tag_names = {}
    defined_tags = set()
    bodies = []
    for path in paths:
        text = join_continuations(strip_comments(open(path).read()))
        for m in re.finditer(r'^[ \t]*#[ \t]*define[ \t]+([A-Za-z_]\w*)(\(?)[ \t]*(.*)$', text, re.M):
            name, function_like, value = m.group(1), m.group(2), m.group(3).strip()
            if function_like or not value or name in SKIP_MACROS or name.endswith('_H'):
                continue
            if value.startswith('{') or value.startswith('"') or 'WINSIM_MI_ARRAY' in name:
                continue
            values.append(('LAYOUT_MACRO', name))
        # typedef struct _TAG NAME;  (declared here, defined below or elsewhere)
        for m in re.finditer(r'typedef\s+(?:struct|union)\s+(\w+)\s+(\w+)\s*;', text):
            tag_names[m.group(1)] = m.group(2)
        # Arrays made by the header's array macro.
        for m in re.finditer(r'^WINSIM_MI_ARRAY\((\w+),', text, re.M):
            sizes.append(m.group(1))
            members += [(m.group(1), 'data'), (m.group(1), 'size')]
        # Plain typedefs: typedef TYPE NAME; and function pointer typedefs.
        for m in re.finditer(r'typedef\s+([^;{}()]+?)\s*\**\s*(\w+)\s*;', text):
            if re.match(r'(struct|union)\s+\w+\s*$', m.group(1)) and '*' not in m.group(0):
                continue
            if m.group(1) == 'void' and '*' not in m.group(0):
                continue            # VOID: no size
            sizes.append(m.group(2))
        for m in re.finditer(r'typedef[^;{}]*?\(\s*(?:MI_CALL\s+|WINAPI\s+)?\*\s*(\w+)\s*\)\s*\(', text):
            sizes.append(m.group(1))
        # Enums: the type and every enumerator.
        for m in re.finditer(r'typedef\s+enum\s+\w*\s*\{(.*?)\}\s*(\w+)', text, re.S):
            sizes.append(m.group(2))
            for e in m.group(1).split(','):
                e = e.strip()
                if e:
                    values.append(('LAYOUT_VALUE', re.match(r'\w+', e).group(0)))
        # Property keys.
        for m in re.finditer(r'static\s+const\s+DEVPROPKEY\s+(\w+)\s*=', text):
            values.append(('LAYOUT_KEY', m.group(1)))
        # Structures and unions with a body.
        for m in re.finditer(r'(typedef\s+)?(struct|union)\s+(\w+)\s*\{', text):
            start = m.end()
            depth, i = 1, start
            while depth:
                depth += {'{': 1, '}': -1}.get(text[i], 0)
                i += 1
            after = re.match(r'\s*(\w+)?', text[i:])
            name = after.group(1) if m.group(1) else None
            defined_tags.add(m.group(3))
            bodies.append((m.group(3), name, text[start:i - 1]))
    for tag, name, body in bodies:
        name = name or tag_names.get(tag)
        if name is None:
            continue
        sizes.append(name)
        # Members at depth 0 of the body, nested bodies replaced by their member name.
        flat, depth = '', 0
        for ch in body:
            if ch == '{':
                depth += 1
            elif ch == '}':
                depth -= 1
            elif depth == 0:
                flat += ch
        for decl in flat.split(';'):
            decl = ' '.join(decl.split())
            if not decl:
                continue
            f = re.match(r'[^(]*\(\s*(?:MI_CALL\s+)?\*\s*(\w+)\s*\)', decl)
            if f:
                members.append((name, f.group(1)))
                continue
            v = re.search(r'(\w+)\s*(\[[^\]]*\])?$', decl)
            members.append((name, v.group(1)))
    # Types declared but never defined here are opaque: they have no size.
    opaque = {tag_names[t] for t in tag_names if t not in defined_tags}
    seen, out = set(), []
    for s in sizes:
        if s not in opaque and ('S', s) not in seen:
            seen.add(('S', s))
            out.append('LAYOUT_SIZE(%s)' % s)
    for t, m in members:
        if ('M', t, m) not in seen:
            seen.add(('M', t, m))
            out.append('LAYOUT_MEMBER(%s, %s)' % (t, m))
    for kind, v in values:
        if ('V', v) not in seen:
            seen.add(('V', v))
            if kind == 'LAYOUT_MACRO':
                # A macro the headers lack prints as such.
                out.append('#ifdef %s\nLAYOUT_VALUE(%s)\n#else\nLAYOUT_UNDEFINED(%s)\n#endif' % (v, v, v))
            else:
                out.append('%s(%s)' % (kind, v))
    return out


def main():
    lines = items(sys.argv[2:])
    text = '\n'.join(lines) + '\n'
    try:
        if open(sys.argv[1]).read() == text:
            return
    except OSError:
        pass
    open(sys.argv[1], 'w').write(text)


if __name__ == '__main__':
    main()

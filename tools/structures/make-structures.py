#!/usr/bin/env python3
"""Writes the sample structure files ("strucexp") of data/structures/ from their text sources.

    make-structures.py [SOURCE.txt ...]        write each source's file (all of tools/structures/ when none)
    make-structures.py --dump FILE.strucexp    print a structure file as a text source
    make-structures.py --check [SOURCE.txt ...]  exit 1 unless each file holds what its source says

A source names its output (from the repository's root) and lists the header and the records in file order:

    output data/structures/NAME.strucexp
    version 2                      1 and 2 are plain, 3 and above compress the body
    size X Y Z
    element KIND FACE X Y Z EX EY EZ VALUE NAME...
    block X Y Z VALUE
    model X INDEX Y Z ITEM FLAGS [EXTRA-HEX]   extra data when FLAGS has bit 18

KIND is marker, bounds, connection, kind3, kind4, foundation, contact or opening; FACE is -x, +x,
-y, +y, -z, +z, none or none7; numbers may be written in hex (0x...). Everything after '#' is a
comment. The file's integers are big-endian; a compressed body is one LZMA block with the
loader's header (properties, dictionary size, then the body's size, little-endian).
"""
import lzma
import os
import struct
import sys

KINDS = ['marker', 'bounds', 'connection', 'kind3', 'kind4', 'foundation', 'contact', 'opening']
FACES = ['-x', '+x', '-y', '+y', '-z', '+z', 'none', 'none7']
EXTRA_DATA = 0x40000
MAGIC = b'strucexp'
LC, LP, PB, DICTIONARY = 3, 0, 2, 1 << 23


def number(text):
    return int(text, 0)


def body_of(elements, blocks, models, version):
    out = bytearray()
    for kind, face, box, value, name in elements:
        raw = name.encode('utf-8')
        out += struct.pack('>6q', *box)
        out.append((kind & 7) | ((face & 7) << 3))
        out += struct.pack('>Q', len(raw))
        if version != 1:
            out += struct.pack('>I', value)
        out += raw
    for x, y, z, value in blocks:
        out += struct.pack('>qqqI', x, y, z, value)
    for x, index, y, z, item, flags, extra in models:
        out += struct.pack('>qIiqQQ', x, index, y, z, item, flags)
        if flags & EXTRA_DATA:
            out += struct.pack('>Q', len(extra)) + extra
    return bytes(out)


def compress(body):
    filters = [{'id': lzma.FILTER_LZMA1, 'preset': 5, 'lc': LC, 'lp': LP, 'pb': PB, 'dict_size': DICTIONARY}]
    stream = lzma.compress(body, format=lzma.FORMAT_RAW, filters=filters)
    return bytes([LC + 9 * (LP + 5 * PB)]) + struct.pack('<IQ', DICTIONARY, len(body)) + stream


def decompress(block):
    properties = block[0]
    dictionary, size = struct.unpack('<IQ', block[1:13])
    filters = [{'id': lzma.FILTER_LZMA1, 'lc': properties % 9, 'lp': (properties // 9) % 5, 'pb': properties // 45,
                'dict_size': dictionary}]
    return lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=filters).decompress(block[13:], max_length=size)


def make(source):
    """The output path (from the repository's root), the header and the body of a source."""
    output, version, size = None, 2, (1, 1, 1)
    elements, blocks, models = [], [], []
    with open(source, encoding='utf-8') as f:
        for n, line in enumerate(f, 1):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            words = line.split()
            try:
                if words[0] == 'output':
                    output = words[1]
                elif words[0] == 'version':
                    version = number(words[1])
                elif words[0] == 'size':
                    size = tuple(number(w) for w in words[1:4])
                elif words[0] == 'element':
                    name = line.split(None, 10)[10] if len(words) > 10 else ''
                    elements.append((KINDS.index(words[1]), FACES.index(words[2]),
                                     tuple(number(w) for w in words[3:9]), number(words[9]), name))
                elif words[0] == 'block':
                    blocks.append(tuple(number(w) for w in words[1:5]))
                elif words[0] == 'model':
                    extra = bytes.fromhex(words[7]) if len(words) > 7 else b''
                    models.append(tuple(number(w) for w in words[1:7]) + (extra,))
                else:
                    raise ValueError('unknown record "%s"' % words[0])
            except (IndexError, ValueError) as e:
                sys.exit('%s:%d: %s' % (source, n, e))
    if not output:
        sys.exit('%s: no output named' % source)
    header = MAGIC + struct.pack('>I6Q', version, *size, len(elements), len(blocks), len(models))
    return output, header, body_of(elements, blocks, models, version), version


ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def build(source):
    output, header, body, version = make(source)
    data = header + (compress(body) if version >= 3 else body)
    with open(os.path.join(ROOT, output), 'wb') as f:
        f.write(data)
    print('%s: %d bytes' % (output, len(data)))


def check(source):
    """Whether the file holds the source's header and body (a compressed body compared after
    decompressing, so that another compressor's bytes still match)."""
    output, header, body, version = make(source)
    with open(os.path.join(ROOT, output), 'rb') as f:
        data = f.read()
    stored = data[len(header):]
    if version >= 3:
        stored = decompress(stored)
    if data[:len(header)] != header or stored != body:
        print('%s differs from %s' % (output, source))
        return False
    return True


def dump(path):
    data = open(path, 'rb').read()
    if data[:8] != MAGIC:
        sys.exit('%s: not a structure file' % path)
    version, sx, sy, sz, ne, nb, nm = struct.unpack('>I6Q', data[8:60])
    body = decompress(data[60:]) if version >= 3 else data[60:]
    print('output %s' % path)
    print('version %d' % version)
    print('size %d %d %d' % (sx, sy, sz))
    at = 0
    for _ in range(ne):
        box = struct.unpack('>6q', body[at:at + 48])
        flags = body[at + 48]
        length, = struct.unpack('>Q', body[at + 49:at + 57])
        at += 57
        value = 0
        if version != 1:
            value, = struct.unpack('>I', body[at:at + 4])
            at += 4
        name = body[at:at + length].decode('utf-8')
        at += length
        print('element %s %s %s %d %s' % (KINDS[flags & 7], FACES[(flags >> 3) & 7], ' '.join(map(str, box)), value,
                                          name))
    for _ in range(nb):
        x, y, z, value = struct.unpack('>qqqI', body[at:at + 28])
        at += 28
        print('block %d %d %d 0x%08x' % (x, y, z, value))
    for _ in range(nm):
        x, index, y, z, item, flags = struct.unpack('>qIiqQQ', body[at:at + 40])
        at += 40
        extra = ''
        if flags & EXTRA_DATA:
            length, = struct.unpack('>Q', body[at:at + 8])
            extra = ' ' + body[at + 8:at + 8 + length].hex()
            at += 8 + length
        print('model %d %d %d %d %d 0x%x%s' % (x, index, y, z, item, flags, extra))


def main(args):
    if args[:1] == ['--dump']:
        for path in args[1:]:
            dump(path)
        return
    checking = args[:1] == ['--check']
    if checking:
        args = args[1:]
    here = os.path.dirname(os.path.abspath(__file__))
    sources = args or sorted(os.path.join(here, f) for f in os.listdir(here) if f.endswith('.txt'))
    if checking:
        sys.exit(0 if all([check(source) for source in sources]) else 1)
    for source in sources:
        build(source)


if __name__ == '__main__':
    main(sys.argv[1:])

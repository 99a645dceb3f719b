#!/usr/bin/env python3
"""Writes malformed inputs for the slice, finish, relief and laser commands into
DIR and the jobs that run them into DIR/jobs.jsonl (one worker request a line,
outputs under DIR/out/<id>). Used by scripts/sanitize.sh."""
import json, math, os, struct, sys, zlib

d = os.path.abspath(sys.argv[1])
os.makedirs(d, exist_ok=True)

def path(name): return os.path.join(d, name)
def write(name, data): open(path(name), 'wb').write(data if isinstance(data, bytes) else data.encode())

def binary_stl(tris, count=None):
    out = b'\0' * 80 + struct.pack('<I', len(tris) if count is None else count)
    for t in tris:
        out += struct.pack('<3f', 0, 0, 0) + b''.join(struct.pack('<3f', *v) for v in t) + b'\0\0'
    return out

def box(x1, y1, z1):
    quads = [((0, 0, z1), (x1, 0, z1), (x1, y1, z1), (0, y1, z1)), ((0, 0, 0), (0, y1, 0), (x1, y1, 0), (x1, 0, 0)),
             ((0, 0, 0), (x1, 0, 0), (x1, 0, z1), (0, 0, z1)), ((0, y1, 0), (0, y1, z1), (x1, y1, z1), (x1, y1, 0)),
             ((0, 0, 0), (0, 0, z1), (0, y1, z1), (0, y1, 0)), ((x1, 0, 0), (x1, y1, 0), (x1, y1, z1), (x1, 0, z1))]
    return [t for a, b, c, e in quads for t in ((a, b, c), (a, c, e))]

def dome(n=12, size=20.0):
    h = lambda i, j: 2 + 3 * math.exp(-((i / n - .5) ** 2 + (j / n - .5) ** 2) * size * size / 30)
    p = lambda i, j: (i / n * size, j / n * size, h(i, j))
    tris = []
    for i in range(n):
        for j in range(n):
            tris += [(p(i, j), p(i + 1, j), p(i + 1, j + 1)), (p(i, j), p(i + 1, j + 1), p(i, j + 1))]
    for k in range(n):
        for a, b in [((k, 0), (k + 1, 0)), ((k + 1, n), (k, n)), ((0, k + 1), (0, k)), ((n, k), (n, k + 1))]:
            A, B = p(*a), p(*b)
            tris += [((A[0], A[1], 0), (B[0], B[1], 0), B), ((A[0], A[1], 0), B, A)]
    return tris + [((0, 0, 0), (size, size, 0), (size, 0, 0)), ((0, 0, 0), (0, size, 0), (size, size, 0))]

good = box(20, 10, 5)
nan, inf = float('nan'), float('inf')
stls = {
    'good': binary_stl(good), 'dome': binary_stl(dome()), 'empty': b'', 'garbage': bytes(range(256)) * 3,
    'truncated': binary_stl(good)[:-30], 'count_too_big': binary_stl(good, 1000000),
    'count_too_small': binary_stl(good, 3), 'count_max': binary_stl(good, 0xffffffff), 'no_triangles': binary_stl([]),
    'nan': binary_stl([((0, 0, 0), (1, 0, nan), (0, 1, 1))] + good),
    'inf': binary_stl([((0, 0, 0), (inf, 0, 0), (0, 1, 1))] + good),
    'huge': binary_stl([[tuple(c * 1e37 for c in v) for v in t] for t in good]),
    'tiny': binary_stl([[tuple(c * 1e-30 for c in v) for v in t] for t in good]),
    'all_vertical': binary_stl([t for t in good if len({v[2] for v in t}) > 1]),
    'zero_height': binary_stl([[(v[0], v[1], 0) for v in t] for t in good]),
    'one_triangle': binary_stl([((0, 0, 0), (10, 0, 1), (0, 10, 2))]),
    'collinear': binary_stl([((0, 0, 0), (10, 0, 0), (20, 0, 5))]),
    'ascii_truncated': b'solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0',
    'ascii_nan': b'solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 nan\nvertex 0 1 0\n'
                 b'endloop\nendfacet\nendsolid x\n',
}
for name, data in stls.items(): write(name + '.stl', data)

def png(w, h):
    chunk = lambda t, b: struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b) & 0xffffffff)
    raw = b''.join(b'\0' + bytes((x * 40) % 256 for x in range(w)) for _ in range(h))
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 0, 0, 0, 0)) + \
        chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
dots = png(3, 2)
write('dots.png', dots); write('truncated.png', dots[:30]); write('not_an_image.png', 'plain text')
write('empty.png', b''); write('bad_crc.png', dots[:16] + struct.pack('>II', 100000, 100000) + dots[24:])

HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" '
        'xmlns:xlink="http://www.w3.org/1999/xlink" width="100mm" height="60mm" viewBox="0 0 100 60">\n')
def svg(name, body): write(name + '.svg', HEAD + body + '</svg>\n')
def rect(desc): return '<rect x="10" y="10" width="10" height="4"><desc>%s</desc></rect>\n' % desc
base = '"cutType": "Fill", "feedRate": 3000, "laserPower": 50, "interval": 1'
descs = {
    'broken_json': '{"cutType": "Fill", "feedRate": 3000,', 'json_array': '[1,2,3]', 'json_null': 'null',
    'deep_json': '[' * 100000 + ']' * 100000, 'nested_cut_type': '{"cutType": {"a": 1}, "feedRate": 1, "laserPower": 1}',
    'nan_power': '{%s, "laserPower": NaN}' % base, 'huge_power': '{%s, "laserPower": 1e300}' % base,
    'huge_feed': '{"cutType": "Trace", "feedRate": 1e300, "laserPower": 50}',
    'bigint_feed': '{"cutType": "Trace", "feedRate": 99999999999999999999999, "laserPower": 50}',
    'zero_interval': '{%s, "interval": 0}' % base, 'tiny_interval': '{%s, "interval": 1e-300}' % base,
    'nan_interval': '{%s, "interval": "nan"}' % base, 'huge_passes': '{%s, "passes": 1e18}' % base,
    'negative_passes': '{%s, "passes": -5}' % base, 'nan_angle': '{%s, "fillAngle": "nan"}' % base,
    'huge_angle': '{%s, "fillAngle": 1e300}' % base,
    'tiny_tabs': '{"cutType": "Trace", "feedRate": 1, "laserPower": 1, "tabs": [{"interval": 1e-9, "length": 1e-10}]}',
    'nan_tabs': '{"cutType": "Trace", "feedRate": 1, "laserPower": 1, "tabs": [{"interval": "nan", "length": 1}]}',
    'text_tabs': '{"cutType": "Trace", "feedRate": 1, "laserPower": 1, "tabs": "yes"}',
}
for name, desc in descs.items(): svg('laser_' + name, rect(desc))
write('laser_not_xml.svg', 'this is not xml <<<'); write('laser_empty_file.svg', '')
write('laser_truncated.svg', HEAD + '<rect x="1" y="1" width="5" height="5"><desc>{"cutType"')
svg('laser_huge_coords', '<rect x="1e300" y="1e300" width="1e300" height="1e300"><desc>{%s}</desc></rect>\n' % base)
svg('laser_nan_coords', '<path d="M nan 0 L 5 5 L 0 5 Z"><desc>{%s}</desc></path>\n' % base)
svg('laser_huge_fill', '<rect width="1e6" height="1e6"><desc>{%s, "interval": 0.001}</desc></rect>\n' % base)
images = {'truncated': 'truncated.png', 'not_an_image': 'not_an_image.png', 'empty': 'empty.png',
          'bad_crc': 'bad_crc.png', 'missing': 'missing.png', 'device': '/dev/zero', 'folder': '.'}
for name, img in images.items():
    svg('image_' + name, '<image x="80" y="10" width="3" height="2" xlink:href="%s"/>\n' % img)
svg('image_nan_size', '<image x="80" y="10" width="nan" height="inf" xlink:href="dots.png"/>\n')
svg('image_zero_size', '<image x="80" y="10" width="0" height="0" xlink:href="dots.png"/>\n')

jobs = []
def job(*argv): jobs.append(list(argv))
out = path('out')
for name in stls:
    job('slice', path(name + '.stl'), f'{out}/slice_{name}')
    job('finish', path(name + '.stl'), f'{out}/finish_{name}.nc', '--tool-diameter', '3')
    job('relief', path(name + '.stl'), f'{out}/relief_{name}', '--sequential-finishing')
for value in ['0', '-1', '1e308', '-1e308', '1e-300', 'nan', 'inf']:
    tag = value.replace('-', 'm')
    job('slice', path('dome.stl'), f'{out}/slice_lh_{tag}', f'--layer-height={value}')
    for option in ['--tool-diameter', '--stepover', '--scallop-height', '--sampling-resolution', '--base-thickness']:
        extra = [] if option == '--tool-diameter' else ['--tool-diameter', '3']
        job('finish', path('dome.stl'), f'{out}/finish{option}_{tag}.nc', *extra, f'{option}={value}')
    for option in ['--layer-height', '--rough-tool', '--finish-tool', '--finish-stepover', '--depth-per-pass',
                   '--v-bit-angle', '--finish-resolution', '--board-height', '--offset-z']:
        extra = ['--finish-tool-type', 'v_bit'] if option == '--v-bit-angle' else []
        job('relief', path('dome.stl'), f'{out}/relief{option}_{tag}', '--sequential-finishing', *extra,
            f'{option}={value}')
    for option in ['--power-percent', '--interval', '--fill-angle']:
        job('laser', path('laser_zero_interval.svg'), f'{out}/laser{option}_{tag}.nc', f'{option}={value}')
for value in ['-5', '99999999999', '9223372036854775807']:
    job('finish', path('dome.stl'), f'{out}/finish_feed_{value}.nc', '--tool-diameter', '3', f'--feed-rate={value}')
    job('relief', path('dome.stl'), f'{out}/relief_precision_{value}', f'--precision={value}')
    job('laser', path('laser_nan_tabs.svg'), f'{out}/laser_passes_{value}.nc', f'--passes={value}')
for f in sorted(os.listdir(d)):
    if f.startswith(('laser_', 'image_')) and f.endswith('.svg'):
        job('laser', path(f), f'{out}/{f[:-4]}.nc')
with open(path('jobs.jsonl'), 'w') as fh:
    for k, argv in enumerate(jobs):
        fh.write(json.dumps({'id': 'job%03d' % k, 'argv': argv}) + '\n')

import struct, sys
src = open(sys.argv[1], 'rb').read()
def seg(marker, body): return bytes([0xFF, marker]) + struct.pack('>H', len(body) + 2) + body
jfif_len = struct.unpack('>H', src[4:6])[0]
head, rest = src[:4 + jfif_len], src[4 + jfif_len:]
exif = b'Exif\0\0' + b'MM\0\x2a\0\0\0\x08' + b'\0\x01' + b'\x01\x12\0\x03\0\0\0\x01\0\x06\0\0' + b'\0\0\0\0'
icc = b'ICC_PROFILE\0\x01\x01' + bytes(range(64))
extra = (seg(0xE0, b'JFIF\0\x01\x02\0\0\x48\0\x48\0\0') + seg(0xE1, exif) + seg(0xE2, icc) +
         seg(0xFE, b'first comment') + seg(0xE0, b'JFXX\0\x13') + seg(0xFE, b'second comment'))
open(sys.argv[2], 'wb').write(head + extra + rest)

#!/usr/bin/python3
# Writes the expected forward planes of the frequency-domain fixtures: for each channel, the image
# padded into the smallest power-of-two square (at least 4) at offset ((N - w) div 2, (N - h) div 2),
# divided by max(1, its largest value), then fftshift(fft2(..., norm="ortho")); stored as
# little-endian float32, the N x N real parts then the N x N imaginary parts, red, green, blue.
import sys
import numpy


def read_pnm(path):
    data = open(path, 'rb').read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    kind, w, h = fields[0], int(fields[1]), int(fields[2])
    channels = 3 if kind == b'P6' else 1
    pixels = numpy.frombuffer(data[pos + 1:pos + 1 + w * h * channels], dtype=numpy.uint8)
    return pixels.reshape(h, w, channels).astype(numpy.float64)


for name in sys.argv[1:]:
    image = read_pnm(name)
    h, w, channels = image.shape
    n = 4
    while n < max(w, h):
        n *= 2
    xo, yo = (n - w) // 2, (n - h) // 2
    out = []
    for c in range(channels):
        square = numpy.zeros((n, n))
        square[yo:yo + h, xo:xo + w] = image[:, :, c]
        plane = numpy.fft.fftshift(numpy.fft.fft2(square / max(1.0, square.max()), norm="ortho"))
        out += [plane.real, plane.imag]
    numpy.concatenate([p.ravel() for p in out]).astype('<f4').tofile(name.rsplit('.', 1)[0] + '.f32')

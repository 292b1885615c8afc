"""Feeds rows of a picture to a command from a thread of their own, so that neither side waits on a
full pipe: shared by make_inputs.py and make_scan_inputs.py."""
import subprocess
import threading


def run(command, rows, header):
    """Feeds a PNM of the given rows (a generator of bytes) to command; returns its output."""
    p = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def feed():
        p.stdin.write(header)
        for row in rows:
            p.stdin.write(row)
        p.stdin.close()

    t = threading.Thread(target=feed)
    t.start()
    data = p.stdout.read()
    t.join()
    if p.wait():
        raise subprocess.CalledProcessError(p.returncode, command)
    return data

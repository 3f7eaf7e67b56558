# A peer of the elevated server written without Qt: it builds every packet
# by hand from the wire format, so it checks the server against that format
# rather than against the library's own encoder.
import socket
import struct
import sys


def packet(command, data=b''):
    payload = command + b'\0' + data
    return struct.pack('<i', len(payload)) + payload


def qstring(text):
    raw = text.encode('utf-16-be')
    return struct.pack('>I', len(raw)) + raw


def qvariant_string(text):
    return struct.pack('>IB', 10, 0) + qstring(text)


def qvariant_int(value):
    return struct.pack('>IBi', 2, 0, value)


def receive(sock):
    def exactly(count):
        data = b''
        while len(data) < count:
            chunk = sock.recv(count - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    head = exactly(4)
    if head is None:
        return None
    (size,) = struct.unpack('<i', head)
    payload = exactly(size)
    if payload is None:
        return None
    command, _, data = payload.partition(b'\0')
    return command, data


def main():
    path, key, action = sys.argv[1], sys.argv[2], sys.argv[3]
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(10)
    sock.connect(path)
    try:
        sock.sendall(packet(b'Authorize', qstring(key)))
        reply = receive(sock)
    except (BrokenPipeError, ConnectionResetError):
        reply = None
    if reply is None:
        print('closed')
        return
    if reply != (b'Reply', b'\x01'):
        print('refused')
        return
    if action == 'authorize':
        print('authorized')
        return

    ini = sys.argv[4]
    sock.sendall(packet(b'Create', qstring('QSettings') + qvariant_string('')
                        + qvariant_string('') + qvariant_int(0) + qvariant_int(1)
                        + qvariant_string(ini)))
    sock.sendall(packet(b'QSettings::setValue', qstring('k') + qvariant_string('from python')))
    sock.sendall(packet(b'QSettings::value', qstring('k') + qvariant_string('missing')))
    command, data = receive(sock)
    type_id, null_flag = struct.unpack('>IB', data[:5])
    (length,) = struct.unpack('>I', data[5:9])
    value = data[9:9 + length].decode('utf-16-be')
    sock.sendall(packet(b'Destroy', qstring('QSettings')))
    ended = receive(sock) is None
    print('%s %d %s %s' % (command.decode(), type_id, value, 'ended' if ended else 'open'))


main()

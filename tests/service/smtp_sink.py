# A minimal SMTP sink for tests: prints its port, then takes connections at once. Each message's
# DATA (dot-stuffing undone) is kept as FOLDER/<first recipient>.eml and its recipients are
# appended to FOLDER/received.log, one line each. Recipients whose name starts with "refused" are
# refused. With "closed" for FOLDER it prints a port nobody listens on and exits.
import os, socket, sys, threading

folder = sys.argv[1]
srv = socket.socket()
srv.bind(('127.0.0.1', 0))
srv.listen(64)
print(srv.getsockname()[1], flush=True)
if folder == 'closed':
    sys.exit(0)
lock = threading.Lock()


def serve(conn):
    f = conn.makefile('rb')
    say = lambda t: conn.sendall((t + '\r\n').encode())
    say('220 sink ready')
    rcpt = []
    while True:
        line = f.readline()
        if not line:
            break
        cmd = line.decode('latin-1').rstrip('\r\n')
        up = cmd.upper()
        if up.startswith('MAIL FROM:') or up == 'RSET':
            rcpt = []
            say('250 ok')
        elif up.startswith('RCPT TO:'):
            addr = cmd[8:].strip().strip('<>')
            if addr.startswith('refused'):
                say('550 no such user')
            else:
                rcpt.append(addr)
                say('250 ok')
        elif up == 'DATA':
            say('354 go ahead')
            data = b''
            while True:
                l = f.readline()
                if l in (b'.\r\n', b''):
                    break
                data += l[1:] if l.startswith(b'..') else l
            with lock:
                with open(os.path.join(folder, rcpt[0] + '.eml'), 'wb') as message:
                    message.write(data)
                with open(os.path.join(folder, 'received.log'), 'a') as log:
                    log.write(''.join(r + '\n' for r in rcpt))
            say('250 queued')
        elif up == 'QUIT':
            say('221 bye')
            break
        else:
            say('250 sink')
    conn.close()


while True:
    conn, _ = srv.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()

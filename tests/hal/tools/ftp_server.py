"""A local FTP server for the FTP client tests (Debian's python3-pyftpdlib).

Usage: ftp_server.py HOME RAWDATA_PASSWORD FIRMWARE_PASSWORD
Listens on 127.0.0.1, a free port, which it prints on the first line; users
"kavex_rawdata" and "kavex_firmware" share HOME with full rights.  Listings show
"ftp" as owner and group.  Ends when its standard input closes.
"""
import logging
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class FtpOwnerFS(AbstractedFS):
    def get_user_by_uid(self, uid):
        return "ftp"

    def get_group_by_gid(self, gid):
        return "ftp"


home, raw_pw, fw_pw = sys.argv[1:4]
auth = DummyAuthorizer()
auth.add_user("kavex_rawdata", raw_pw, home, perm="elradfmwMT")
auth.add_user("kavex_firmware", fw_pw, home, perm="elradfmwMT")
handler = FTPHandler
handler.authorizer = auth
handler.abstracted_fs = FtpOwnerFS
handler.passive_ports = None
handler.auth_failed_timeout = 0.2  # the refused login's delay (3 s by default)
logging.basicConfig(level=logging.WARNING)
server = FTPServer(("127.0.0.1", 0), handler)
print(server.address[1], flush=True)
threading.Thread(target=lambda: (sys.stdin.read(), server.close_all()), daemon=True).start()
server.serve_forever(handle_exit=False)

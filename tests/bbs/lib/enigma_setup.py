"""Configures an installed ENiGMA½ board for a run: a config folder made the way the board's
own `oputil.js config new` makes one (its menu templates copied, the main menu including
them), with paths into the run folder, only the telnet server on, on loopback, and Vorlex
added to the stock doors menu the way a sysop adds it, with the README's entries.

    enigma_setup.py ENIGMA_DIR RUN_DIR PORT PREFIX HOME SERVER_PORT

PREFIX is where Vorlex is installed (its bin/vorlex-door stands where the README says
/usr/bin/vorlex-door), HOME the door's home folder (the README's /opt/vorlex), SERVER_PORT the
telnet port of the door server (the README's 2323). The doors menu gets three commands: VORLEX
(the door on the pty ENiGMA½ gives it, io: stdio), VORLEXS (the door connecting to the port
ENiGMA½ opens for it, io: socket) and VORLEXNET (the door server through the telnet bridge).
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import readme_block  # noqa: E402

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "README.md")

# The README's entries (the block that starts so) and the commands the doors menu gives them.
ENTRIES = [("doorVorlex: {", "VORLEX"), ("doorVorlexSocket: {", "VORLEXS"), ("doorVorlexServer: {", "VORLEXNET")]


def readme(first, swaps):
    """The README's block that starts with `first`, each (old, new) of swaps replaced; an old
    text the block lacks stops the run (the README and the test drifted apart)."""
    found = [b for b in readme_block.blocks(open(README, encoding="utf-8").read()) if b and b[0].strip() == first]
    if len(found) != 1:
        sys.exit("enigma_setup: %d blocks of the README start with %r, not one" % (len(found), first))
    text = "\n".join(found[0]) + "\n"
    for old, new in swaps:
        if old not in text:
            sys.exit("enigma_setup: the README's block %r has no %r" % (first, old))
        text = text.replace(old, new)
    return text


INCLUDES = ["message_base", "private_mail", "login", "new_user", "doors", "file_base", "activitypub"]
BOARD = "vorlex_test"


def main():
    enigma, run, port, prefix, home, server_port = sys.argv[1:7]
    paths = [("/usr/bin/", prefix + "/bin/"), ("/opt/vorlex", home)]
    entries = ""
    submits = ""
    for first, command in ENTRIES:
        name = first.split(":")[0]
        entries += readme(first, paths if name != "doorVorlexServer" else [("port: 2323", "port: " + server_port)])
        submits += readme("{", [('"VORLEX"', '"%s"' % command), ("@menu:doorVorlex\n", "@menu:%s\n" % name)])
    templates = os.path.join(enigma, "misc", "menu_templates")
    config = os.path.join(run, "config")
    menus = os.path.join(config, "menus")
    os.makedirs(menus, exist_ok=True)

    names = []
    for name in INCLUDES:
        text = open(os.path.join(templates, name + ".in.hjson"), encoding="utf-8").read()
        if name == "doors":
            menu = text.index("doorsMainMenu: {")
            at = text.index("submit: [", menu) + len("submit: [\n")
            text = text[:at] + submits + text[at:]
            at = text.rindex("\n", 0, menu) + 1
            text = text[:at] + entries + text[at:]
        out = "%s-%s.hjson" % (BOARD, name)
        open(os.path.join(menus, out), "w", encoding="utf-8").write(text)
        names.append(out)
    main_menu = open(os.path.join(templates, "main.in.hjson"), encoding="utf-8").read()
    main_menu = main_menu.replace("%INCLUDE_FILES%", "\n\t\t".join(names))
    main_path = os.path.join(menus, BOARD + "-main.hjson")
    open(main_path, "w", encoding="utf-8").write(main_menu)

    def folder(name):
        path = os.path.join(run, name)
        os.makedirs(path, exist_ok=True)
        return path + "/"

    settings = {
        "general": {
            "boardName": "Vorlex Test BBS",
            "prettyBoardName": "|08Vorlex Test BBS",
            "menuFile": main_path,
        },
        "paths": {
            "logs": folder("logs"),
            "db": folder("db"),
            "modsDb": folder("db/mods"),
            "dropFiles": folder("drop"),
            "security": folder("security"),
            "emailInbound": folder("mail/email"),
        },
        "logging": {"rotatingFile": {"level": "debug"}},
        "loginServers": {
            "telnet": {"port": int(port), "address": "127.0.0.1", "enabled": True},
            "ssh": {"enabled": False},
            "webSocket": {"ws": {"enabled": False}, "wss": {"enabled": False}},
        },
        "contentServers": {
            "web": {"http": {"enabled": False}, "https": {"enabled": False}},
            "gopher": {"enabled": False},
            "nntp": {"nntp": {"enabled": False}, "nntps": {"enabled": False}},
        },
        "chatServers": {"mrc": {"enabled": False}},
        "users": {"requireActivation": False},
        "messageConferences": {
            "local": {
                "name": "Local", "desc": "Local Areas", "sort": 1, "default": True,
                "areas": {"general": {"name": "General", "desc": "General chit-chat",
                                      "sort": 1, "default": True}},
            }
        },
    }
    # JSON is HJSON too.
    with open(os.path.join(config, "config.hjson"), "w", encoding="utf-8") as f:
        json.dump(settings, f, indent=4)
        f.write("\n")


if __name__ == "__main__":
    main()

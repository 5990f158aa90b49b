"""Configures an installed ENiGMA½ board for a run: a config folder made the way the board's
own `oputil.js config new` makes one (its menu templates copied, the main menu including
them), with paths into the run folder, only the telnet server on, on loopback, and Vorlex
added to the stock doors menu the way a sysop adds it.

    enigma_setup.py ENIGMA_DIR RUN_DIR PORT DOOR HOME

DOOR is the launcher (vorlex-door) the two entries run, HOME the door's home folder. The
doors menu gets two commands: VORLEX (the door on the pty ENiGMA½ gives it, io: stdio) and
VORLEXS (the door connecting to the port ENiGMA½ opens for it, io: socket).
"""

import json
import os
import sys

# The two entries as a sysop types them into the doors menu (config/menus/*-doors.hjson);
# the README gives them with the sysop's own paths.
STDIO_ENTRY = """\
        doorVorlex: {{
            desc: Playing Vorlex
            module: abracadabra
            config: {{
                name: Vorlex
                dropFileType: DOOR32
                cmd: {door}
                args: [ "--home", "{home}", "{{dropFilePath}}" ]
                cwd: {home}
                io: stdio
            }}
        }}
"""

SOCKET_ENTRY = """\
        doorVorlexSocket: {{
            desc: Playing Vorlex
            module: abracadabra
            config: {{
                name: Vorlex
                dropFileType: DOOR32
                cmd: {door}
                args: [ "--home", "{home}", "--line", "connect:127.0.0.1:{{srvPort}},raw", "{{dropFilePath}}" ]
                cwd: {home}
                io: socket
            }}
        }}
"""

SUBMITS = """\
                {
                    value: { command: "VORLEX" }
                    action: @menu:doorVorlex
                }
                {
                    value: { command: "VORLEXS" }
                    action: @menu:doorVorlexSocket
                }
"""

INCLUDES = ["message_base", "private_mail", "login", "new_user", "doors", "file_base", "activitypub"]
BOARD = "vorlex_test"


def main():
    enigma, run, port, door, home = sys.argv[1:6]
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
            text = text[:at] + SUBMITS + text[at:]
            at = text.rindex("\n", 0, menu) + 1
            text = (text[:at] + STDIO_ENTRY.format(door=door, home=home)
                    + SOCKET_ENTRY.format(door=door, home=home) + text[at:])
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

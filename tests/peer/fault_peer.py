#!/usr/bin/python3
"""A scripted MongoDB wire peer for fault injection.

It presents itself as the primary of replica set "rs0" and answers every command with the
reply a healthy server would give, except where the rules file says otherwise: each rule names
a command and the replies its next matching requests get, in order ("hangup" drops the
connection, "stall" never answers, {"$sleep": seconds} answers as a healthy server after that
long, holding the peer meanwhile, {"$later": seconds} the same without holding it); a rule with "always" instead answers every matching
request with that one reply, and a rule {"hello": {...}} adds or replaces fields of the
handshake reply (limits such as maxWriteBatchSize, or a member state); a rule {"tls": true}
makes the peer speak TLS only, with the self-signed certificate (CN "server") that mockupdb
ships.
Every command received is appended to the log file, one line each: the command
name, followed by " startTransaction" when the request starts a transaction; the whole command
document goes as one line of relaxed extended JSON to the log file's name plus ".docs". The
client port of every handshake goes to the log file's name plus ".ports", so that the ports
tell how many connections were opened; the client port of every other command goes to the log
file's name plus ".cmdports", so that those ports tell which connections served commands
(application connections, not the client's monitoring).

usage: fault_peer.py RULES_JSON PORT_FILE LOG_FILE
"""
import os
import signal
import sys
import threading

from bson import json_util
from mockupdb import MockupDB

import replies

HANDSHAKES = {"ismaster", "hello"}


def main():
    rules_path, port_file, log_path = sys.argv[1:4]
    with open(rules_path) as f:
        # Extended JSON, so that replies carry the BSON types a server sends ($numberLong).
        rules = json_util.loads(f.read())
    pending = {}
    always = {}
    hello_fields = {}
    tls = False
    for rule in rules:
        if "tls" in rule:
            tls = bool(rule["tls"])
        elif "hello" in rule:
            hello_fields.update(rule["hello"])
        elif "always" in rule:
            always[rule["command"].lower()] = rule["always"]
        else:
            pending.setdefault(rule["command"].lower(), []).extend(rule["replies"])
    lock = threading.Lock()
    log = open(log_path, "a", buffering=1)
    docs = open(log_path + ".docs", "a", buffering=1)
    ports = open(log_path + ".ports", "a", buffering=1)
    cmdports = open(log_path + ".cmdports", "a", buffering=1)

    server = MockupDB(port=0, request_timeout=int(1e6), ssl=tls)
    port = server.run()
    address = "127.0.0.1:%d" % port

    def handshake(request):
        fields = dict(
            ismaster=True, isWritablePrimary=True, helloOk=True, setName="rs0",
            hosts=[address], primary=address, me=address, setVersion=1,
            minWireVersion=0, maxWireVersion=13, logicalSessionTimeoutMinutes=30,
            maxBsonObjectSize=16777216, maxMessageSizeBytes=48000000, maxWriteBatchSize=100000)
        fields.update(hello_fields)
        fields = {k: v for k, v in fields.items() if v is not None}
        request.replies(fields)
        return True

    def respond(request):
        name = request.command_name.lower() if request.command_name else ""
        if name in HANDSHAKES:
            with lock:
                ports.write("%d\n" % request.client_port)
            return handshake(request)
        with lock:
            starts = " startTransaction" if request.doc.get("startTransaction") else ""
            log.write(request.command_name + starts + "\n")
            cmdports.write("%d\n" % request.client_port)
            docs.write(json_util.dumps(request.doc, json_options=json_util.RELAXED_JSON_OPTIONS) + "\n")
            scripted = pending.get(name)
            reply = scripted.pop(0) if scripted else always.get(name)
        replies.scripted(reply, request, lambda: replies.healthy(name, request))
        return True

    server.autoresponds(respond)
    partial = port_file + ".partial"
    with open(partial, "w") as f:
        f.write("%d\n" % port)
    os.rename(partial, port_file)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    stop.wait()
    # Stalled requests hold their connections' threads; nothing is left to wait for.
    log.flush()
    docs.flush()
    ports.flush()
    cmdports.flush()
    os._exit(0)


if __name__ == "__main__":
    main()

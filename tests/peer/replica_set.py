#!/usr/bin/python3
"""A scripted MongoDB deployment of several members on loopback, for topology tests.

The set file is extended JSON: {"members": [ROLE, ...], "rules": [RULE, ...]}. A ROLE is
"primary", "secondary" (data members of replica set "rs0"), "router" (a mongos: its hello
says msg "isdbgrid"), "standalone" (a server of no replica set) or "dead" (a listener whose accept queue is full, so that connection
attempts are never answered, as a host that is down hard looks; it is listed in the set's
hosts all the same). A RULE is {"member": I, "command": NAME, "replies": [REPLY, ...]} as in
fault_peer.py ("hangup", "stall", {"$sleep": s}, "ok" for the healthy reply, or a reply
document), plus
{"$stepdown": s}: member I answers that request with a retryable NotWritablePrimary error, is
a secondary from then on, and the next data member becomes primary s seconds later.

Data members answer as a replica set would: writes and primary reads on a secondary fail with
NotWritablePrimary or NotPrimaryNoSecondaryOk. Every member logs each command it receives to
LOG.I (the command name), LOG.I.docs (the document, relaxed extended JSON), LOG.I.ports (the
client port of each handshake) and LOG.I.cmdports (the client port of each other command).

The test steers the set by appending lines to CONTROL: "stepdown I" (member I becomes a
secondary), "elect I" (member I becomes primary, any other primary steps down), "kill I"
(member I stops: its connections close and its port refuses new ones), "revive I" (a member
that was killed listens again on its port, as the primary), "freeze I" (member I answers
nothing, handshakes included, while its port still accepts connections, as a machine that
stopped: SIGSTOP of one member), "thaw I" (it answers again, the requests it held first).

usage: replica_set.py SET_JSON PORT_FILE LOG CONTROL
PORT_FILE receives the members' ports, one line, separated by blanks, once all listen.
"""
import os
import signal
import socket
import sys
import threading
import time

from bson import json_util
from mockupdb import MockupDB

import replies

HANDSHAKES = {"ismaster", "hello"}
WRITES = {"insert", "update", "delete", "findandmodify", "createindexes", "dropindexes",
          "committransaction", "aborttransaction", "create", "drop"}
READS = {"find", "aggregate", "count", "getmore", "listindexes", "listcollections"}
SET_NAME = "rs0"


def dead_listener():
    """A port whose accept queue is full: further connection attempts are never answered."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    port = listener.getsockname()[1]
    fillers = []
    for _ in range(3):
        filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        filler.setblocking(False)
        filler.connect_ex(("127.0.0.1", port))
        fillers.append(filler)
    time.sleep(0.2)
    return listener, fillers, port


class ReplicaSet:
    def __init__(self, spec, log_path):
        self.lock = threading.RLock()
        self.roles = list(spec["members"])
        self.pending = {}
        for rule in spec.get("rules", []):
            key = (int(rule["member"]), rule["command"].lower())
            self.pending.setdefault(key, []).extend(rule["replies"])
        self.servers = [None] * len(self.roles)
        self.thawed = [threading.Event() for _ in self.roles]
        for event in self.thawed:
            event.set()
        self.dead = []
        self.ports = [0] * len(self.roles)
        self.logs = []
        for i, role in enumerate(self.roles):
            names = ["%s.%d%s" % (log_path, i, suffix) for suffix in ("", ".docs", ".ports", ".cmdports")]
            self.logs.append([open(name, "a", buffering=1) for name in names])
            if role == "dead":
                listener, fillers, port = dead_listener()
                self.dead.append((listener, fillers))
                self.ports[i] = port
            else:
                server = MockupDB(port=0, request_timeout=int(1e6))
                self.ports[i] = server.run()
                self.servers[i] = server
        for i, server in enumerate(self.servers):
            if server is not None:
                server.autoresponds(lambda request, i=i: self.respond(i, request))

    def address(self, i):
        return "127.0.0.1:%d" % self.ports[i]

    def data_members(self):
        return [i for i, role in enumerate(self.roles) if role not in ("router", "standalone")]

    def primary(self):
        for i, role in enumerate(self.roles):
            if role == "primary":
                return i
        return None

    def hello(self, i):
        role = self.roles[i]
        fields = dict(helloOk=True, minWireVersion=0, maxWireVersion=13, logicalSessionTimeoutMinutes=30,
                      maxBsonObjectSize=16777216, maxMessageSizeBytes=48000000, maxWriteBatchSize=100000)
        if role == "router":
            fields.update(ismaster=True, isWritablePrimary=True, msg="isdbgrid")
            return fields
        if role == "standalone":
            fields.update(ismaster=True, isWritablePrimary=True)
            return fields
        primary = self.primary()
        fields.update(ismaster=role == "primary", isWritablePrimary=role == "primary",
                      secondary=role == "secondary", setName=SET_NAME, setVersion=1,
                      hosts=[self.address(m) for m in self.data_members()], me=self.address(i))
        if primary is not None:
            fields["primary"] = self.address(primary)
        return fields

    def set_role(self, i, role):
        with self.lock:
            if role == "primary":
                for m, other in enumerate(self.roles):
                    if other == "primary":
                        self.roles[m] = "secondary"
            self.roles[i] = role

    def step_down(self, i, after):
        self.set_role(i, "secondary")
        members = self.data_members()
        following = [m for m in members[members.index(i) + 1:] + members[:members.index(i)]
                     if self.roles[m] == "secondary"]
        if following:
            threading.Timer(after, self.set_role, (following[0], "primary")).start()

    def kill(self, i):
        server = self.servers[i]
        if server is not None:
            self.servers[i] = None
            self.roles[i] = "dead"
            threading.Thread(target=server.stop, daemon=True).start()

    def revive(self, i):
        if self.servers[i] is not None:
            return
        for attempt in range(50):
            try:
                server = MockupDB(port=self.ports[i], request_timeout=int(1e6))
                server.run()
                break
            except OSError:
                # The old listener may still be closing.
                time.sleep(0.05)
        else:
            return
        server.autoresponds(lambda request, i=i: self.respond(i, request))
        self.servers[i] = server
        self.set_role(i, "primary")

    def healthy(self, i, name, request):
        doc = request.doc
        role = self.roles[i]
        if role == "secondary" and name in WRITES:
            labels = ["RetryableWriteError"] if "txnNumber" in doc else []
            request.replies(ok=0, errmsg="not primary", code=10107, codeName="NotWritablePrimary",
                            errorLabels=labels)
            return
        mode = (doc.get("$readPreference") or {}).get("mode", "primary")
        if role == "secondary" and name in READS and mode == "primary":
            request.replies(ok=0, errmsg="not primary and secondaryOk=false", code=13435,
                            codeName="NotPrimaryNoSecondaryOk")
            return
        replies.healthy(name, request)

    def respond(self, i, request):
        # A frozen member holds every request, each on its own connection's thread.
        self.thawed[i].wait()
        name = request.command_name.lower() if request.command_name else ""
        log, docs, ports, cmdports = self.logs[i]
        if name in HANDSHAKES:
            with self.lock:
                ports.write("%d\n" % request.client_port)
                fields = self.hello(i)
            request.replies(fields)
            return True
        with self.lock:
            starts = " startTransaction" if request.doc.get("startTransaction") else ""
            log.write(request.command_name + starts + "\n")
            docs.write(json_util.dumps(request.doc, json_options=json_util.RELAXED_JSON_OPTIONS) + "\n")
            cmdports.write("%d\n" % request.client_port)
            scripted = self.pending.get((i, name))
            reply = scripted.pop(0) if scripted else None
        if not replies.scripted(reply, request, lambda: self.healthy(i, name, request)):
            # {"$stepdown": seconds}
            self.step_down(i, float(reply["$stepdown"]))
            request.replies(ok=0, errmsg="not primary", code=10107, codeName="NotWritablePrimary",
                            errorLabels=["RetryableWriteError"])
        return True

    def control(self, line):
        words = line.split()
        if len(words) != 2:
            return
        verb, i = words[0], int(words[1])
        if verb == "stepdown":
            self.set_role(i, "secondary")
        elif verb == "elect":
            self.set_role(i, "primary")
        elif verb == "kill":
            self.kill(i)
        elif verb == "revive":
            self.revive(i)
        elif verb == "freeze":
            self.thawed[i].clear()
        elif verb == "thaw":
            self.thawed[i].set()


def main():
    set_path, port_file, log_path, control_path = sys.argv[1:5]
    with open(set_path) as f:
        spec = json_util.loads(f.read())
    deployment = ReplicaSet(spec, log_path)
    partial = port_file + ".partial"
    with open(partial, "w") as f:
        f.write(" ".join(str(port) for port in deployment.ports) + "\n")
    os.rename(partial, port_file)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    open(control_path, "a").close()
    done = 0
    while not stop.wait(0.02):
        with open(control_path) as f:
            lines = f.read().splitlines()
        for line in lines[done:]:
            deployment.control(line)
        done = len(lines)
    for files in deployment.logs:
        for f in files:
            f.flush()
    os._exit(0)


if __name__ == "__main__":
    main()

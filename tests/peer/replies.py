"""What a scripted peer answers: the reply a healthy server gives, and the scripted replies of
the peers' rules ("hangup", "stall", {"$sleep": seconds}, {"$later": seconds}, "ok", or a reply
document). A sleep holds the whole peer meanwhile (mockupdb answers under one lock); "$later"
answers that long after on a thread of its own, while the peer serves other requests."""
import threading
import time


def healthy(name, request):
    """Answers as a healthy server with an empty collection would."""
    doc = request.doc
    if name == "listcollections":
        # The collection asked for by name exists, as on a store that holds data.
        wanted = (doc.get("filter") or {}).get("name")
        batch = [{"name": wanted, "type": "collection"}] if isinstance(wanted, str) else []
        request.replies(cursor={"id": 0, "ns": "%s.$cmd.listCollections" % (request.namespace or "db"),
                                "firstBatch": batch})
    elif name in ("find", "aggregate", "listindexes"):
        collection = doc.get(name) if isinstance(doc.get(name), str) else "x"
        request.replies(cursor={"id": 0, "ns": "%s.%s" % (request.namespace or "db", collection),
                                "firstBatch": []})
    elif name == "insert":
        request.replies(n=len(doc.get("documents", [])) or 1)
    elif name in ("update", "delete"):
        request.replies(n=0, nModified=0)
    elif name == "count":
        request.replies(n=0)
    elif name == "findandmodify":
        request.replies(value=None, lastErrorObject={"n": 0, "updatedExisting": False})
    else:
        request.replies()


def scripted(reply, request, answer):
    """Answers with a rule's reply; `answer` gives the healthy answer. False for a step-down,
    which only the replica set plays."""
    if reply is None or reply == "ok":
        answer()
    elif reply == "hangup":
        request.hangup()
    elif reply == "stall":
        pass
    elif isinstance(reply, dict) and "$sleep" in reply:
        time.sleep(float(reply["$sleep"]))
        answer()
    elif isinstance(reply, dict) and "$later" in reply:
        timer = threading.Timer(float(reply["$later"]), answer)
        timer.daemon = True
        timer.start()
    elif isinstance(reply, dict) and "$stepdown" in reply:
        return False
    else:
        request.replies(reply)
    return True

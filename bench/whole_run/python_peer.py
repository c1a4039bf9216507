# The whole-run bench's Python peer: the same job as one listing run, done
# with urllib, BeautifulSoup ("html.parser") and json. A timing baseline of
# similar work and output, not a byte-exact copy of the run.
#   python3 python_peer.py URL CAFILE
import json
import ssl
import sys
import urllib.request

from bs4 import BeautifulSoup

FIELDS = ("name", "html_tag", "html_context_tag", "html_context_attrs",
          "html_context_key", "contains_string", "aattrs", "attrs_key",
          "content", "getInline")


def descriptor(name, tag, context_tag, context_attrs, context_key,
               contains, aattrs, attrs_key):
    return {"name": name, "html_tag": tag, "html_context_tag": context_tag,
            "html_context_attrs": context_attrs,
            "html_context_key": context_key, "contains_string": contains,
            "aattrs": aattrs, "attrs_key": attrs_key, "content": [],
            "getInline": False}


def out(text):
    print(text, flush=True)


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def descriptor_text(d):
    parts = []
    for field in FIELDS:
        value = d[field]
        if field == "content":
            value = "@[" + ", ".join(quoted(s) for s in value) + "]"
        elif field == "getInline":
            value = "true" if value else "false"
        else:
            value = quoted(value)
        parts.append(field + ": " + value)
    return "(" + ", ".join(parts) + ")"


def attribute_text(value):
    # html.parser gives class as a list of names.
    return " ".join(value) if isinstance(value, list) else value


def extract(entry, root):
    for index, d in enumerate(entry):
        out("descriptor " + str(index) + " content: " + descriptor_text(d))
        key = d["html_context_attrs"]
        contexts = []
        if key:
            candidates = root.find_all(d["html_context_tag"])
            out(str(len(candidates)))
            for c in candidates:
                out(str(len(c.contents)))
                if not c.attrs:
                    out("no attributes on this tag")
                elif key not in c.attrs:
                    out("c.attrs does not have the key: " + key)
                else:
                    value = attribute_text(c.attrs[key])
                    out("c.attrs[key]: " + value)
                    if not d["html_context_key"]:
                        contexts.append(c)
                    elif d["html_context_key"] in value:
                        contexts.append(c)
                        out("context_key_ MATCH")
                    else:
                        out("key does NOT match")
        else:
            contexts = root.find_all(d["html_context_tag"])
        if not d["html_tag"]:
            out("No html_tag specified, return whole context as string")
            for c in contexts:
                d["content"].append(c.get_text())
            return
        for c in contexts:
            for x in c.find_all(d["html_tag"]):
                if d["aattrs"]:
                    if d["aattrs"] not in x.attrs:
                        continue
                    value = attribute_text(x.attrs[d["aattrs"]])
                    out("found key [" + d["aattrs"] + "] in : " + str(x))
                    out("value: " + value)
                    if d["contains_string"]:
                        text = x.get_text()
                        out(" and string(innerText): " + text)
                        if d["contains_string"] in text:
                            out("ATTRS MATCH")
                            d["content"].append(text)
                    elif d["attrs_key"]:
                        if d["attrs_key"] in value:
                            out("KEY_MATCH")
                            d["content"].append(x.get_text())
                    else:
                        d["content"].append(value)
                elif d["contains_string"]:
                    text = x.get_text()
                    out(" string(innerText): " + text)
                    if d["contains_string"] in text:
                        out("PATTERN MATCH")
                        d["content"].append(text)


def word_char(ch):
    return ord(ch) >= 0x80 or ch.isalnum() or ch == "_"


def replace_whole_word(text, word, replacement):
    if not word:
        return text
    parts = []
    at = 0
    while True:
        found = text.find(word, at)
        if found < 0:
            parts.append(text[at:])
            return "".join(parts)
        end = found + len(word)
        if ((found == 0 or not word_char(text[found - 1])) and
                (end == len(text) or not word_char(text[end]))):
            parts.append(text[at:found])
            parts.append(replacement)
            at = end
        else:
            parts.append(text[at:found + 1])
            at = found + 1


def kind(value):
    if value is None:
        return "JNull"
    if isinstance(value, bool):
        return "JBool"
    if isinstance(value, int):
        return "JInt"
    if isinstance(value, float):
        return "JFloat"
    if isinstance(value, str):
        return "JString"
    if isinstance(value, list):
        return "JArray"
    return "JObject"


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def walk(current, depth, needle):
    if not isinstance(current, (dict, list)) or len(current) < 1:
        out("\n--------")
        return
    for key, value in current.items():
        passes = not needle or needle in compact(value)
        if passes:
            sys.stdout.write(">")
            sys.stdout.write(key)
        if isinstance(value, dict):
            walk(value, depth + 1, needle)
        elif passes:
            sys.stdout.write(" [" + kind(value) + "]\n")
        if isinstance(value, list):
            if passes:
                out(compact(value))
        else:
            out("yyyyyyyy")


def main():
    url, cafile = sys.argv[1], sys.argv[2]
    context = ssl.create_default_context(cafile=cafile)
    out("URL:")
    out("given url is: " + url)
    with urllib.request.urlopen(url, context=context) as response:
        html = response.read().decode("utf-8")
    root = BeautifulSoup(html, "html.parser")
    entry = [
        descriptor("test", "p", "div", "class", "css-19re50j", "", "class",
                   "css-svet6u"),
        descriptor("script-json", "", "script", "type", "application/json",
                   "", "", ""),
    ]
    out("###########")
    extract(entry, root)
    text = replace_whole_word(entry[1]["content"][0], '\\",by = r"', "")
    walk(json.loads(text), 0, "resultitems")


main()

#!/usr/bin/env python3
"""Writes generated listing pages for scripts/guard: well-formed, odd and
malformed ones, deterministic for a given seed.

Usage: guard_pages.py OUT_DIR COUNT [SEED]
The JSON texts are built by hand here, byte by byte, so that odd forms
(comments, trailing commas, cut-off escapes, huge numbers) can be written.
"""
import os
import random
import sys

WORDS = ["Zimmer", "Balkon", "Lenzburg", "CHF", "Studio", "Bahnhof", "ruhig",
         "resultitems", "resultItems", "Garten", "hell", "Miete", "m\xb2"]
ENTITIES = ["&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&nbsp;", "&#39;",
            "&#x27;", "&#8211;", "&#x1F600;", "&unknown;", "&amp", "&", "&#;",
            "&#x;", "&copy", "&notin;", "&notit;", "&#0;", "&#xD800;",
            "&#1114112;", "&AElig", "&#128;"]
CLASSES = ["css-19re50j", "css-19re50j card", "card css-19re50j", "css-19re50",
           "CSS-19RE50J", "css-svet6u", "css-svet6u title", "css-aa11bb", ""]
CLEANUP = '\\",by = r"'


def text(r, n=None):
    parts = []
    for _ in range(n if n is not None else r.randint(0, 6)):
        x = r.random()
        if x < 0.7:
            parts.append(r.choice(WORDS))
        elif x < 0.9:
            parts.append(r.choice(ENTITIES))
        else:
            parts.append(r.choice(["\r\n", "\n", "\t", "  ", "\r", "\xe2\x80\x93"]))
    return " ".join(parts)


def attr(r, name, value):
    q = r.random()
    if q < 0.6:
        return ' %s="%s"' % (name, value)
    if q < 0.75:
        return " %s='%s'" % (name, value)
    if q < 0.85 and value and " " not in value:
        return " %s=%s" % (name, value)
    if q < 0.92:
        return " %s" % name
    return ' %s = "%s"' % (name, value)


def attrs(r):
    out = ""
    for _ in range(r.choice([0, 0, 1, 1, 2, 3, 5, 50])):
        name = r.choice(["class", "id", "href", "src", "alt", "data-x", "Class",
                         "style", "type", "title", "lang", "rel", "a%d" % r.randint(0, 99)])
        value = r.choice(CLASSES + [text(r, 2), "x" * r.randint(0, 3)])
        out += attr(r, name, value)
    return out


def json_string(r):
    s = r.choice(WORDS + ["", "a\\nb", "\\u00e9", "\\ud83d\\ude00", "\\\"q\\\"",
                          "\\/", "tab\\t", "x" * 20, "resultitems"])
    x = r.random()
    if x < 0.04:
        s += " " + CLEANUP  # a whole word: deleted before reading
    elif x < 0.0403:
        s += CLEANUP  # not a whole word: breaks the string
    elif x < 0.0406:
        s += "\\u12"  # an escape that ends too soon
    return '"' + s + '"'


def json_value(r, depth):
    x = r.random()
    if depth > 5 or x < 0.35:
        return r.choice([json_string(r), str(r.randint(-10**6, 10**6)), "true",
                         "false", "null", "1.5", "-0", "1e400", "-e5", ".5",
                         "00012", "123456789012345678901234567890", "3.25e-3",
                         "1E+2", json_string(r)])
    if x < 0.65:
        items = [json_value(r, depth + 1) for _ in range(r.randint(0, 5))]
        sep = "," if r.random() < 0.95 else " , "
        tail = "," if items and r.random() < 0.1 else ""
        return "[" + sep.join(items) + tail + "]"
    members = []
    for _ in range(r.randint(0, 6)):
        key = json_string(r)
        members.append(key + ":" + json_value(r, depth + 1))
    if members and r.random() < 0.1:
        members.append(members[0])
    tail = "," if members and r.random() < 0.1 else ""
    body = ",".join(members) + tail
    if r.random() < 0.05:
        body = "/* note */" + body
    if r.random() < 0.05:
        body = "// line\n" + body
    return "{" + body + "}"


def json_document(r):
    x = r.random()
    if x < 0.6:
        return ('{"props":{"pageProps":{"search":{"resultItems":%s,"label":"resultitems"},'
                '"sections":["resultitems %s ,"]}},"other":%s}'
                % (json_value(r, 1), CLEANUP, json_value(r, 1)))
    if x < 0.75:
        return json_value(r, 0)
    if x < 0.8:
        return ""
    if x < 0.85:
        d = r.choice([999, 1000, 1001, 1002])
        return "[" * d + "]" * d if r.random() < 0.5 else '{"a":' * d + "1" + "}" * d
    doc = json_value(r, 0)
    return doc[: r.randint(0, len(doc))]


def element(r, depth):
    if depth > 6 or r.random() < 0.3:
        return text(r)
    x = r.random()
    if x < 0.3:
        cls = r.choice(CLASSES)
        inner = "".join(
            '<p%s>%s</p>' % (attr(r, r.choice(["class", "Class", "id"]), r.choice(CLASSES)), text(r))
            for _ in range(r.randint(0, 3)))
        return '<div class="%s"%s>%s%s</div>' % (cls, attrs(r), inner, element(r, depth + 1))
    if x < 0.4:
        return '<script type="%s">%s</script>' % (
            r.choice(["application/json", "text/javascript", "application/json+x",
                      "application/ld+json"]), json_document(r))
    if x < 0.5:
        return r.choice(["<br>", "<img src=x alt='a'>", "<input value=1>", "<hr/>",
                         "<!-- c -->", "<![CDATA[ raw < ]]>", "<?pi x?>",
                         "<!DOCTYPE html>", "</p>", "</div>", "<p>", "<li>a<li>b",
                         "<td>x<tr>", "<p>a<div>b</div>", "<!---->", "<!-- x",
                         "<P CLASS=css-svet6u>up</P>", "<a href=\"/x?a=1&b=2\">l</a>"])
    tag = r.choice(["span", "ul", "li", "section", "a", "p", "div", "table", "tr",
                    "td", "h2", "option", "select", "B", "Span"])
    return "<%s%s>%s</%s>" % (tag, attrs(r), "".join(
        element(r, depth + 1) for _ in range(r.randint(0, 4))), tag if r.random() < 0.9 else "x")


def page(r, big=False):
    count = r.randint(2000, 12000) if big else r.randint(1, 25)
    body = "".join(element(r, 0) for _ in range(count))
    if r.random() < 0.8:
        body += '<script type="application/json" id="__NEXT_DATA__">%s</script>' % json_document(r)
    doc = "<!DOCTYPE html><html><head><title>%s</title></head><body>%s</body></html>" % (
        text(r, 2), body)
    x = 1.0 if big else r.random()
    if x < 0.1:  # cut anywhere
        doc = doc[: r.randint(0, len(doc))]
    elif x < 0.2:  # stray bytes
        doc = list(doc)
        for _ in range(r.randint(1, 10)):
            doc.insert(r.randint(0, len(doc)), r.choice(["<", ">", "&", '"', "'", "=", "/", "\0", "\xff"]))
        doc = "".join(doc)
    elif x < 0.22:
        doc = "\xef\xbb\xbf" + doc
    elif x < 0.24:
        d = r.choice([970, 979, 980, 990, 997, 998, 1000])
        doc = "<div>" * d + '<script type="application/json">{"resultitems":1}</script>' + "</div>" * d
    elif x < 0.26:
        doc = r.choice(["", "plain text only", "&#99999999999;", "&#x80000000;",
                        "<p>&#" + "9" * 19 + "x", "\0<p>", "<", "<p"])
    return doc.encode("latin-1")


def main():
    out, count = sys.argv[1], int(sys.argv[2])
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    os.makedirs(out, exist_ok=True)
    r = random.Random(seed)
    for i in range(count):
        with open(os.path.join(out, "page-%05d.html" % i), "wb") as f:
            # The last few pages are large (megabytes), the rest small.
            f.write(page(r, big=i >= count - 8))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""What a browser makes of a page of the program's: each heading as its lines (a <br> starts a new one)
with its alignment, and where each of its scripts sends the browser, the script run by node with a
stand-in document whose location it may set.

Usage: page_view.py PAGE.htm
Prints one block a heading ("h2 center", then each line indented by two blanks) and one line a script
("location <address>", or "location unchanged")."""
import html.parser
import subprocess
import sys

RUN_SCRIPT = r"""
const vm = require('vm');
let source = '';
process.stdin.on('data', (chunk) => { source += chunk; });
process.stdin.on('end', () => {
    const document = { location: undefined };
    vm.runInNewContext(source, { document }, { timeout: 10000 });
    process.stdout.write(document.location === undefined ? 'unchanged' : String(document.location));
});
"""


class Page(html.parser.HTMLParser):
    HEADINGS = ("h1", "h2", "h3", "h4", "h5", "h6")

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out = []
        self.heading = None  # (tag, align, lines)
        self.script = None

    def handle_starttag(self, tag, attrs):
        if tag in self.HEADINGS:
            self.heading = (tag, dict(attrs).get("align") or "left", [""])
        elif tag == "br" and self.heading is not None:
            self.heading[2].append("")
        elif tag == "script":
            self.script = []

    def handle_endtag(self, tag):
        if self.heading is not None and tag == self.heading[0]:
            tag, align, lines = self.heading
            self.out.append("%s %s" % (tag, align.lower()))
            self.out.extend("  " + " ".join(line.split()) for line in lines)
            self.heading = None
        elif tag == "script" and self.script is not None:
            ran = subprocess.run(["node", "-e", RUN_SCRIPT], input="".join(self.script), text=True,
                                 capture_output=True, check=True)
            self.out.append("location " + ran.stdout)
            self.script = None

    def handle_data(self, data):
        if self.script is not None:
            self.script.append(data)
        elif self.heading is not None:
            self.heading[2][-1] += data


def main():
    with open(sys.argv[1], encoding="latin-1", newline="") as f:
        page = Page()
        page.feed(f.read())
        page.close()
    sys.stdout.write("".join(line + "\n" for line in page.out))


if __name__ == "__main__":
    main()

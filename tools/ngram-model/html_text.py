#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Prints the running text of HTML pages as a plain text file would hold it:
paragraphs wrapped at 78 columns, preformatted blocks as they are, no
markup, scripts or styles; characters outside ASCII are left out.
    html_text.py PAGE.html... > TEXT
"""
import html.parser
import sys
import textwrap

BLOCKS = {"p", "div", "li", "ul", "ol", "h1", "h2", "h3", "h4", "h5", "h6", "table", "tr",
          "blockquote", "dd", "dt", "br", "hr", "title"}


class Text(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out = []
        self.words = []
        self.skip = 0
        self.pre = 0

    def flush(self):
        if self.words:
            paragraph = " ".join(" ".join(self.words).split())
            if paragraph:
                self.out.append(textwrap.fill(paragraph, 78) + "\n\n")
            self.words = []

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style"):
            self.skip += 1
        elif tag == "pre":
            self.flush()
            self.pre += 1
        elif tag in BLOCKS:
            self.flush()

    def handle_endtag(self, tag):
        if tag in ("script", "style"):
            self.skip = max(0, self.skip - 1)
        elif tag == "pre":
            self.pre = max(0, self.pre - 1)
            self.out.append("\n")
        elif tag in BLOCKS:
            self.flush()

    def handle_data(self, data):
        if self.skip:
            return
        if self.pre:
            self.out.append(data)
        else:
            self.words.append(data)


def main():
    for name in sys.argv[1:]:
        parser = Text()
        with open(name, encoding="utf-8", errors="replace") as page:
            parser.feed(page.read())
        parser.flush()
        text = "".join(parser.out)
        sys.stdout.write(text.encode("ascii", "ignore").decode("ascii"))


if __name__ == "__main__":
    main()

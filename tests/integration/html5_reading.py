"""A page read by an independent HTML5 parser (Debian's python3-html5lib 1.1, scripting off), as the
tests of the page parse compare it with our records.

html5lib 1.1 follows an older text of the HTML standard in a few places; `parse` corrects each of
them here (never in the installed package), each named with the section of the standard that
decides it:

- 13.2.4.2: the "special" category lacks main, search, figcaption, hgroup, keygen, source, summary,
  template, track, the MathML text integration points, annotation-xml and SVG desc and title (and
  holds command, image and isindex, which the standard no longer has); the "has an element in
  scope" list lacks template.
- 13.2.6.4.7 ("in body"): "any other end tag" matches an element of any namespace by its name, where
  the standard wants an HTML element; search and dialog start tags do not close a p, a search end
  tag is not a block end tag; command and isindex still have rules of their own; the adoption
  agency algorithm is an old revision (its inner loop stops after three rounds instead of dropping
  the deeper formatting elements from the list, and its bookmark is an index that removing the
  formatting element shifts).
- 13.2.6.4.4 ("in head"): command is a head element there.
- 13.2.6.3: "generate implied end tags" lacks rb and rtc and reads names of any namespace.
- 13.2.6.5 (foreign content): the end tags br and p have no rule of their own.
- 13.2.6.4.7 (the relaxed select of today's standard): html5lib 1.1 reads a select's content in the
  "in select" and "in select in table" insertion modes, which the standard no longer has: a select
  is read by the body's rules, it bounds the default scope, a select start tag with a select in
  scope pops up to it and is ignored, an end tag "select" pops up to the select in scope (and is
  ignored without one), option and optgroup start tags generate the implied end tags (but for
  optgroup elements, for an option) while a select is in scope, an hr generates them after closing
  a p, an input pops up to the select in scope first, and the reset of the insertion mode passes
  over select elements.
- 13.2.6.1 ("insert a character", "appropriate place for inserting a node"): the ElementTree
  builder keeps text as .text and .tail, so it cannot hold two text nodes side by side (moved by the
  adoption agency) and it loses the order of the children it inserts before another (foster
  parenting). The tree here is a small DOM instead: a character is appended to the Text node right
  before the insertion place when there is one, else it starts a new Text node, and moved nodes are
  never merged.

- 4.12.3 (the template element): html5lib 1.1 has no "in template" insertion mode and reads a
  template as an ordinary element, whose children are then what the standard keeps in the
  template's contents, a DocumentFragment of its own and no part of the document; the reading
  walks no template element's children (`elements`, `text_nodes`). A template start tag in the
  body is read by 13.2.6.4.4 ("in head", a start tag "template": no reconstruction of the active
  formatting elements, a marker put on their list), its contents by the body's rules, and its end
  tag closes it as that section has it (the implied end tags generated thoroughly, every element
  above it popped, the list cleared to the marker, the insertion mode reset). Contents that the
  "in template" mode reads otherwise than the body does (table rows and cells, a template in a
  table) are not corrected: the cases leave them out.
- 13.2.6.4.4 (declarative shadow roots): html5lib 1.1 knows none. A template start tag whose
  shadowrootmode is open or closed (ASCII case ignored), read in the body with a current node
  other than the html element that can take a shadow root (DOM "attach a shadow root": an HTML
  element named as a valid custom element name or one of article, aside, blockquote, body, div,
  footer, h1 to h6, header, main, nav, p, section, span) and has none yet, outside the contents of
  a template that is no shadow root, is only pushed on the stack: its contents become the shadow
  root of that host (`ShadowRoot`); any other is an ordinary template. A template the head's
  rules read (html5lib begins the body for it) is in the head, which takes no shadow root. The
  reading walks the composed tree: a shadow root's children stand among its host's children where
  its template stood (a `ShadowRoot` node there), the host's own children stay, and the adoption
  agency, which moves the children of its furthest block into a copy of the formatting element,
  leaves a shadow root with its host.

Every element remembers when the parser created it (`stamp`): a selection over the whole document
visits elements in that order, and an element re-created from the list of active formatting
elements is a new element, created when cloned.

The rest applies the page parse's rules to the tree (the document's title, meta and link elements
are those of its own tree, a shadow root's are not: `in_shadow_tree`): element names are local names in any namespace,
lower-cased; attributes are those without a namespace, found by name ignoring ASCII case (an SVG
xlink:href is no href); the element text is every text node below the element in tree order, script
and style text included, joined with one space and collapsed at Unicode white space.
"""
import sys
import unicodedata

try:
    import html5lib
    from html5lib import constants, html5parser
    from html5lib.treebuilders import base as tree_base
except ImportError:
    sys.exit("FAIL %s cannot import html5lib: scripts/deps installs python3-html5lib" % sys.executable)

HTML = constants.namespaces["html"]
SVG = constants.namespaces["svg"]
MATHML = constants.namespaces["mathml"]

# Unicode White_Space.
WHITE_SPACE = frozenset("\t\n\x0b\x0c\r \x85\xa0\u1680\u2028\u2029\u202f\u205f\u3000" +
                        "".join(chr(c) for c in range(0x2000, 0x200B)))
REGIONS = {"nav": "nav", "main": "main", "article": "main", "header": "header", "footer": "footer"}


# --- the tree --------------------------------------------------------------------------------

class _Counter:
    value = 0


class Node(tree_base.Node):
    """A DOM node: its children are nodes (elements, Text, comments) in order."""

    def __init__(self, name):
        super().__init__(name)
        self.namespace = None

    def _detach(self, node):
        if node.parent is not None:
            node.parent.childNodes.remove(node)
            node.parent = None

    def appendChild(self, node):
        self._detach(node)
        self.childNodes.append(node)
        node.parent = self

    def insertBefore(self, node, refNode):
        self._detach(node)
        self.childNodes.insert(self.childNodes.index(refNode), node)
        node.parent = self

    def removeChild(self, node):
        self.childNodes.remove(node)
        node.parent = None

    def insertText(self, data, insertBefore=None):
        # 13.2.6.1 "insert a character": a Text node right before the place takes the data.
        at = len(self.childNodes) if insertBefore is None else self.childNodes.index(insertBefore)
        if at > 0 and isinstance(self.childNodes[at - 1], Text):
            self.childNodes[at - 1].value += data
            return
        text = Text(data)
        text.parent = self
        self.childNodes.insert(at, text)

    def reparentChildren(self, newParent):
        # (The adoption agency's move of its furthest block's children: a shadow root stays.)
        for child in list(self.childNodes):
            if not isinstance(child, ShadowRoot):
                newParent.appendChild(child)

    def hasContent(self):
        return bool(self.childNodes)


class Text(Node):
    def __init__(self, data):
        super().__init__("#text")
        self.value = data


class Comment(Node):
    def __init__(self, data):
        super().__init__("#comment")
        self.value = data


class Doctype(Node):
    def __init__(self, name, publicId, systemId):
        super().__init__("#doctype")
        self.value = name


class ShadowRoot(Node):
    """Where a declarative shadow root stands among its host's children: its template, which holds
    the shadow root's children, is no node of the tree."""

    def __init__(self, template):
        super().__init__("#shadow-root")
        self.template = template


class Document(Node):
    def __init__(self):
        super().__init__("#document")


class Element(Node):
    def __init__(self, name, namespace=None):
        super().__init__(name)
        self.namespace = namespace
        self.stamp = _Counter.value
        _Counter.value += 1
        # A host: its ShadowRoot; a shadow root's template: its host.
        self.shadow_root = None
        self.shadow_host = None

    @property
    def nameTuple(self):
        return (self.namespace or HTML, self.name)

    def cloneNode(self):
        clone = Element(self.name, self.namespace)
        clone.attributes = dict(self.attributes)
        return clone


IMPLIED_END_TAGS = frozenset(["dd", "dt", "li", "optgroup", "option", "p", "rb", "rp", "rt", "rtc"])


class TreeBuilder(tree_base.TreeBuilder):
    documentClass = Document
    elementClass = Element
    commentClass = Comment
    doctypeClass = Doctype
    fragmentClass = Document

    def generateImpliedEndTags(self, exclude=None):
        # 13.2.6.3: HTML elements only, rb and rtc among them.
        while True:
            node = self.openElements[-1]
            if node.namespace == HTML and node.name in IMPLIED_END_TAGS and node.name != exclude:
                self.openElements.pop()
            else:
                return


# --- corrections to html5lib 1.1 ---------------------------------------------------------------

def _html(*names):
    return [(HTML, name) for name in names]


# 13.2.4.2 "special" category.
SPECIAL = frozenset(_html(
    "address", "applet", "area", "article", "aside", "base", "basefont", "bgsound", "blockquote", "body",
    "br", "button", "caption", "center", "col", "colgroup", "dd", "details", "dir", "div", "dl", "dt",
    "embed", "fieldset", "figcaption", "figure", "footer", "form", "frame", "frameset", "h1", "h2", "h3",
    "h4", "h5", "h6", "head", "header", "hgroup", "hr", "html", "iframe", "img", "input", "keygen", "li",
    "link", "listing", "main", "marquee", "menu", "meta", "nav", "noembed", "noframes", "noscript",
    "object", "ol", "p", "param", "plaintext", "pre", "script", "search", "section", "select", "source",
    "style", "summary", "table", "tbody", "td", "template", "textarea", "tfoot", "th", "thead", "title",
    "tr", "track", "ul", "wbr", "xmp") +
    [(MATHML, name) for name in ("mi", "mo", "mn", "ms", "mtext", "annotation-xml")] +
    [(SVG, name) for name in ("foreignObject", "desc", "title")])

# 13.2.4.2 "has an element in scope": the list html5lib has, with template and select.
SCOPING = frozenset(constants.scopingElements | {(HTML, "template"), (HTML, "select")})

TABLE_TARGETS = frozenset(_html("table", "tbody", "tfoot", "thead", "tr"))


def _end_tag_other(self, token):
    # 13.2.6.4.7, "any other end tag": the node must be an HTML element with the token's name.
    for node in self.tree.openElements[::-1]:
        if node.nameTuple == (HTML, token["name"]):
            self.tree.generateImpliedEndTags(exclude=token["name"])
            while self.tree.openElements.pop() is not node:
                pass
            return
        if node.nameTuple in SPECIAL:
            return


class _Bookmark:
    """The adoption agency's bookmark: a place in the list of active formatting elements."""


def _adoption_agency(self, token):
    # 13.2.6.4.7, the adoption agency algorithm as the standard now writes it.
    tree = self.tree
    stack = tree.openElements
    formatting = tree.activeFormattingElements
    subject = token["name"]
    current = stack[-1]
    if current.nameTuple == (HTML, subject) and current not in formatting:
        stack.pop()
        return
    for _ in range(8):
        element = None
        for entry in reversed(formatting):
            if entry is tree_base.Marker:
                break
            if entry.nameTuple == (HTML, subject):
                element = entry
                break
        if element is None:
            _end_tag_other(self, token)
            return
        if element not in stack:
            formatting.remove(element)
            return
        if not tree.elementInScope(element):
            return
        at = stack.index(element)
        furthest = next((node for node in stack[at + 1:] if node.nameTuple in SPECIAL), None)
        if furthest is None:
            while stack.pop() is not element:
                pass
            formatting.remove(element)
            return
        common = stack[at - 1]
        bookmark = _Bookmark()
        list.insert(formatting, formatting.index(element) + 1, bookmark)
        node = last = furthest
        index = stack.index(furthest)
        inner = 0
        while True:
            inner += 1
            index -= 1
            node = stack[index]
            if node is element:
                break
            if inner > 3 and node in formatting:
                formatting.remove(node)
            if node not in formatting:
                del stack[index]
                continue
            clone = node.cloneNode()
            formatting[formatting.index(node)] = clone
            stack[index] = clone
            node = clone
            if last is furthest:
                formatting.remove(bookmark)
                list.insert(formatting, formatting.index(clone) + 1, bookmark)
            node.appendChild(last)
            last = node
        # The appropriate place for inserting a node, with the common ancestor as override target.
        if tree.insertFromTable and common.nameTuple in TABLE_TARGETS:
            parent, before = tree.getTableMisnestedNodePosition()
            if before is None:
                parent.appendChild(last)
            else:
                parent.insertBefore(last, before)
        else:
            common.appendChild(last)
        clone = element.cloneNode()
        furthest.reparentChildren(clone)
        furthest.appendChild(clone)
        formatting.remove(element)
        formatting[formatting.index(bookmark)] = clone
        stack.remove(element)
        stack.insert(stack.index(furthest) + 1, clone)


# DOM "attach a shadow root": the names of the HTML elements that can take one, beside valid custom
# element names.
SHADOW_HOSTS = frozenset(["article", "aside", "blockquote", "body", "div", "footer", "h1", "h2", "h3", "h4", "h5",
                          "h6", "header", "main", "nav", "p", "section", "span"])
RESERVED_CUSTOM_NAMES = frozenset(["annotation-xml", "color-profile", "font-face", "font-face-src", "font-face-uri",
                                   "font-face-format", "font-face-name", "missing-glyph"])
PCEN_RANGES = ((0xB7, 0xB7), (0xC0, 0xD6), (0xD8, 0xF6), (0xF8, 0x37D), (0x37F, 0x1FFF), (0x200C, 0x200D),
               (0x203F, 0x2040), (0x2070, 0x218F), (0x2C00, 0x2FEF), (0x3001, 0xD7FF), (0xF900, 0xFDCF),
               (0xFDF0, 0xFFFD), (0x10000, 0xEFFFF))


def valid_custom_element_name(name):
    """4.13.3: [a-z] (PCENChar)* "-" (PCENChar)*, not a reserved name."""
    if not name or not "a" <= name[0] <= "z" or "-" not in name or name in RESERVED_CUSTOM_NAMES:
        return False
    for c in name[1:]:
        if c in "-._" or "0" <= c <= "9" or "a" <= c <= "z":
            continue
        if not any(low <= ord(c) <= high for low, high in PCEN_RANGES):
            return False
    return True


def is_inert_template(node):
    return node.nameTuple == (HTML, "template") and node.shadow_host is None


def _template_start(self, token):
    # 13.2.6.4.4, a start tag "template", read in the body.
    tree = self.tree
    host = tree.openElements[-1]
    mode = None
    for key, value in token["data"].items():
        if isinstance(key, str) and key == "shadowrootmode":
            mode = value
    attaches = (not token.get("_in_head") and mode is not None and ascii_lower(mode) in ("open", "closed") and
                len(tree.openElements) > 1 and host.namespace == HTML and host.shadow_root is None and
                (host.name in SHADOW_HOSTS or valid_custom_element_name(host.name)) and
                not any(is_inert_template(node) for node in tree.openElements))
    if attaches:
        template = tree.createElement(token)
        template.shadow_host = host
        tree.openElements.append(template)
        host.shadow_root = ShadowRoot(template)
        host.appendChild(host.shadow_root)
    else:
        tree.insertElement(token)
    tree.activeFormattingElements.append(tree_base.Marker)
    self.parser.framesetOK = False
    self.parser.phase = self.parser.phases["inBody"]


IMPLIED_END_TAGS_THOROUGHLY = frozenset(["caption", "colgroup", "dd", "dt", "li", "optgroup", "option", "p", "rb",
                                         "rp", "rt", "rtc", "tbody", "td", "tfoot", "th", "thead", "tr"])


def _template_end(self, token):
    # 13.2.6.4.4, an end tag "template".
    tree = self.tree
    stack = tree.openElements
    if not any(node.nameTuple == (HTML, "template") for node in stack):
        return
    while stack[-1].namespace == HTML and stack[-1].name in IMPLIED_END_TAGS_THOROUGHLY:
        stack.pop()
    while stack.pop().nameTuple != (HTML, "template"):
        pass
    tree.clearActiveFormattingElements()
    try:
        self.parser.resetInsertionMode()
    except AssertionError:
        # (html5lib's reset asserts a fragment case for a select, column group, head or html.)
        self.parser.phase = self.parser.phases["inBody"]


def _template_in_head(self, token):
    # A template the head's rules read is in the head, which takes no shadow root; html5lib
    # begins the body for it.
    token["_in_head"] = True
    return self.startTagOther(token)


def _foreign_end_tag(original):
    def process_end_tag(self, token):
        # 13.2.6.5: the end tags br and p close the foreign elements and go to the HTML rules.
        if token["name"] in ("br", "p"):
            stack = self.tree.openElements
            while not (stack[-1].namespace == HTML or self.parser.isHTMLIntegrationPoint(stack[-1]) or
                       self.parser.isMathMLTextIntegrationPoint(stack[-1])):
                stack.pop()
            return self.parser.phase.processEndTag(token)
        return original(self, token)
    return process_end_tag


def _pop_to_select(tree):
    while tree.openElements.pop().nameTuple != (HTML, "select"):
        pass


def _select_start(self, token):
    # 13.2.6.4.7, a start tag "select": no insertion mode of its own.
    tree = self.tree
    if tree.elementInScope("select"):
        _pop_to_select(tree)
        return
    tree.reconstructActiveFormattingElements()
    tree.insertElement(token)
    self.parser.framesetOK = False


def _select_end(self, token):
    # 13.2.6.4.7, an end tag "select".
    if self.tree.elementInScope("select"):
        _pop_to_select(self.tree)


def _option_start(self, token):
    # 13.2.6.4.7, start tags "option" and "optgroup".
    tree = self.tree
    if tree.elementInScope("select"):
        tree.generateImpliedEndTags("optgroup" if token["name"] == "option" else None)
    elif tree.openElements[-1].nameTuple == (HTML, "option"):
        tree.openElements.pop()
    tree.reconstructActiveFormattingElements()
    tree.insertElement(token)


def _hr_start(self, token):
    # 13.2.6.4.7, a start tag "hr".
    tree = self.tree
    if tree.elementInScope("p", variant="button"):
        self.endTagP(html5parser.impliedTagToken("p"))
    if tree.elementInScope("select"):
        tree.generateImpliedEndTags()
    tree.insertElement(token)
    tree.openElements.pop()
    token["selfClosingAcknowledged"] = True
    self.parser.framesetOK = False


def _input_start(original):
    def start_tag_input(self, token):
        # 13.2.6.4.7, a start tag "input": a select in scope is closed first.
        if self.tree.elementInScope("select"):
            _pop_to_select(self.tree)
        return original(self, token)
    return start_tag_input


def _reset_insertion_mode(self):
    # 13.2.6.4.1 "reset the insertion mode appropriately", which no longer has a step for select.
    last = False
    new_modes = {"td": "inCell", "th": "inCell", "tr": "inRow", "tbody": "inTableBody", "thead": "inTableBody",
                 "tfoot": "inTableBody", "caption": "inCaption", "colgroup": "inColumnGroup", "table": "inTable",
                 "head": "inBody", "body": "inBody", "frameset": "inFrameset", "html": "beforeHead"}
    new_phase = None
    for node in self.tree.openElements[::-1]:
        name = node.name
        if node == self.tree.openElements[0]:
            assert self.innerHTML
            last = True
            name = self.innerHTML
        if name in ("colgroup", "head", "html"):
            assert self.innerHTML
        if not last and node.namespace != self.tree.defaultNamespace:
            continue
        if name in new_modes:
            new_phase = self.phases[new_modes[name]]
            break
        if last:
            new_phase = self.phases["inBody"]
            break
    self.phase = new_phase


def _correct_html5lib():
    if getattr(html5parser, "_veldcrawl_corrected", False):
        return
    html5parser.specialElements = SPECIAL
    for variant, (names, invert) in list(tree_base.listElementsMap.items()):
        if variant in (None, "button", "list"):
            tree_base.listElementsMap[variant] = (frozenset(names | SCOPING), invert)
    phases = html5parser.getPhases(False)
    in_body = phases["inBody"]
    in_body.endTagOther = _end_tag_other
    in_body.endTagFormatting = _adoption_agency
    starts = in_body.__dict__["startTagHandler"]
    ends = in_body.__dict__["endTagHandler"]
    for name in ("search", "dialog"):
        starts[name] = in_body.startTagCloseP
    ends["search"] = in_body.endTagBlock
    starts["template"] = _template_start
    ends["template"] = _template_end
    starts["select"] = _select_start
    ends["select"] = _select_end
    starts["option"] = _option_start
    starts["optgroup"] = _option_start
    starts["hr"] = _hr_start
    starts["input"] = _input_start(starts["input"])
    html5parser.HTMLParser.resetInsertionMode = _reset_insertion_mode
    for phase in ("inHead", "afterHead"):
        phases[phase].__dict__["startTagHandler"]["template"] = _template_in_head
    for name in ("command", "isindex"):
        starts.pop(name, None)
    for name, handler in list(ends.items()):
        # The dispatch tables hold the functions they were built with.
        if handler.__name__ == "endTagOther":
            ends[name] = _end_tag_other
        elif handler.__name__ == "endTagFormatting":
            ends[name] = _adoption_agency
    ends.default = _end_tag_other
    phases["inHead"].__dict__["startTagHandler"].pop("command", None)
    foreign = phases["inForeignContent"]
    foreign.processEndTag = _foreign_end_tag(foreign.processEndTag)
    html5parser._veldcrawl_corrected = True


def parse(source):
    """The document html5lib builds for `source` (a str), corrected as above; scripting off."""
    _correct_html5lib()
    parser = html5lib.HTMLParser(tree=TreeBuilder, namespaceHTMLElements=True)
    return parser.parse(source, scripting=False)


# --- reading the tree --------------------------------------------------------------------------

def is_element(node):
    return isinstance(node, Element)


def local_name(node):
    return node.name.lower()


def attribute(node, name):
    """The first attribute without a namespace named `name` ignoring ASCII case; None when absent."""
    for key, value in node.attributes.items():
        if isinstance(key, str) and key.lower() == name:
            return value
    return None


def in_shadow_tree(node):
    """Whether `node` is in a declarative shadow root (at any depth): of the composed tree the
    reading walks, but not of the document's own tree."""
    at = node.parent
    while at is not None:
        if isinstance(at, Element) and at.shadow_host is not None:
            return True
        at = at.parent
    return False


def holds_template_contents(node):
    """An HTML template element: its children are its contents, not the document's."""
    return is_element(node) and node.namespace in (None, HTML) and node.name == "template"


def child_nodes(node):
    """The children of `node` in the composed tree: a shadow root's children where it stands among
    its host's (a template, which holds them, takes no shadow root itself)."""
    out = []
    for child in node.childNodes:
        if isinstance(child, ShadowRoot):
            out.extend(child.template.childNodes)
        else:
            out.append(child)
    return out


def elements(root):
    """(element, region of its parent chain) for every element, in tree order."""
    out = []
    stack = [(root, None)]
    while stack:
        node, inherited = stack.pop()
        if is_element(node):
            out.append((node, inherited))
            inherited = REGIONS.get(local_name(node), inherited)
        if holds_template_contents(node):
            continue
        for child in reversed(child_nodes(node)):
            if is_element(child) or isinstance(child, Document):
                stack.append((child, inherited))
    return out


def creation_order(root):
    """(element, region) for every element, in the order the parser created them."""
    return sorted(elements(root), key=lambda pair: pair[0].stamp)


def text_nodes(node):
    """The text nodes below `node`, in tree order (a comment is not one)."""
    out = []
    stack = [node]
    while stack:
        current = stack.pop()
        if isinstance(current, Text):
            out.append(current.value)
        elif holds_template_contents(current):
            continue
        elif is_element(current) or isinstance(current, Document):
            stack.extend(reversed(child_nodes(current)))
    return out


def collapse(text):
    words = []
    word = []
    for c in text:
        if c in WHITE_SPACE:
            if word:
                words.append("".join(word))
                word = []
        else:
            word.append(c)
    if word:
        words.append("".join(word))
    return " ".join(words)


def trim(text):
    begin, end = 0, len(text)
    while begin < end and text[begin] in WHITE_SPACE:
        begin += 1
    while end > begin and text[end - 1] in WHITE_SPACE:
        end -= 1
    return text[begin:end]


def element_text(node):
    return collapse(" ".join(text_nodes(node)))


CODE_MARKERS = (":hover", ":visited", "min-height:", "position:", "/>", ".postimageurl", "href=", "src=")


def looks_like_code(text):
    """A brace, or a marker ignoring ASCII case (a marker's colon that is half of "::", the scope
    operator of a name, does not count), or "data-" with an "="."""
    if "{" in text or "}" in text:
        return True
    lowered = text.translate({c: c + 32 for c in range(ord("A"), ord("Z") + 1)})
    for marker in CODE_MARKERS:
        at = lowered.find(marker)
        while at >= 0:
            after = at + len(marker)
            scope_before = marker[0] == ":" and at > 0 and lowered[at - 1] == ":"
            scope_after = marker[-1] == ":" and after < len(lowered) and lowered[after] == ":"
            if not scope_before and not scope_after:
                return True
            at = lowered.find(marker, at + 1)
    return "data-" in lowered and "=" in lowered


def anchor_text(node):
    text = element_text(node)
    if text and not looks_like_code(text):
        return text
    for below, _ in elements(node)[1:]:
        if local_name(below) != "img":
            continue
        alt = attribute(below, "alt")
        if alt is not None and collapse(alt):
            return collapse(alt)
    return None


def is_word_character(c):
    if c < "\x80":
        return c.isascii() and c.isalnum()
    return c.isalpha() or unicodedata.category(c) in ("Nd", "Nl", "No")


def count_words(text):
    """Runs of non-white-space characters holding a letter or a digit."""
    words = 0
    run = False
    word = False
    for c in text:
        if c in WHITE_SPACE:
            if run and word:
                words += 1
            run = word = False
            continue
        run = True
        if not word and is_word_character(c):
            word = True
    return words + (1 if run and word else 0)


def dump(node, indent=0):
    """The tree below `node`, one node a line, for reading a minimised page."""
    lines = []
    for child in node.childNodes:
        pad = "  " * indent
        if isinstance(child, ShadowRoot):
            lines.append(pad + "#shadow-root")
            lines.append(dump(child.template, indent + 1))
        elif isinstance(child, Text):
            lines.append(pad + repr(child.value))
        elif isinstance(child, Comment):
            lines.append(pad + "<!--%s-->" % child.value)
        elif is_element(child):
            prefix = {SVG: "svg ", MATHML: "math "}.get(child.namespace, "")
            attrs = "".join(" %s=%r" % (k if isinstance(k, str) else "%s:%s" % (k[0], k[1]), v)
                            for k, v in child.attributes.items())
            lines.append("%s<%s%s%s> #%d" % (pad, prefix, child.name, attrs, child.stamp))
            lines.append(dump(child, indent + 1))
    return "\n".join(line for line in lines if line)


def ascii_lower(text):
    return text.translate({c: c + 32 for c in range(ord("A"), ord("Z") + 1)})


def fnv1a_64_hex(text):
    value = 0xCBF29CE484222325
    for byte in text.encode("utf-8"):
        value = ((value ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % value

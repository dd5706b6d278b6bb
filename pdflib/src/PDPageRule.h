#pragma once

class PDValue;

// What a dictionary of a page tree is to every reader of the tree.
enum class PDTreeKind {
    eNode, // its kids are walked: it holds the pages they hold
    ePage,
    eNone, // neither: it holds no page
};

// The rule every reader of a page tree follows. /Type /Page is a page (any /Kids it carries ignored),
// unless it has a non-empty array of kids and no /Contents of its own: then it is a node. Any other
// dictionary whose kids are a non-empty array is a node. Without one, a dictionary that carries its own
// /Contents is a page whatever its /Type, as every reader draws it; one of /Type /Pages or with a /Kids
// entry is a node that holds no page; one whose /Type names another kind of object (/Catalog, /Font,
// /Annot, ...) is none; any other is a page. `kids` is the dictionary's kids as the walk follows them:
// the /Kids entry, or the array object it names (PDFile::ResolveKids); null when it has none.
PDTreeKind PDPageTreeKind(const PDValue& dict, const PDValue* kids);

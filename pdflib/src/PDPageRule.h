#pragma once

class PDValue;

// The rule every reader of a page tree follows: whether a dictionary of the tree is a node or a page.
// /Type /Page is a page whatever it carries; /Type /Pages is a node, and so is any other dictionary
// that has /Kids. A node's kids are the entries of its /Kids array or of the array object /Kids names
// (PDFile::PageKids): a node whose /Kids is missing, null, a number or names no array holds no page.
// `kids` is the /Kids entry as the dictionary holds it, named array or not; null when it has none.
bool PDIsPageTreeNode(const PDValue* type, const PDValue* kids);

#pragma once

class PDValue;

// The rule every reader of a page tree follows: whether a dictionary of the tree is a node or a page.
// /Type /Page is a page whatever it carries. A dictionary whose kids are a non-empty array is a node.
// Any other dictionary that carries its own /Contents is a page, whatever its /Type: a leaf with content
// is drawn by every reader. Without content, /Type /Pages or a /Kids entry makes it a node that holds no
// page, and any other dictionary is a page. `kids` is the node's kids as the walk follows them: the /Kids
// entry, or the array object it names (PDFile::ResolveKids); null when the dictionary has none.
bool PDIsPageTreeNode(const PDValue& dict, const PDValue* kids);

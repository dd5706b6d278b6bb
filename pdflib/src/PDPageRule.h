#pragma once

class PDValue;

// The rule every reader of a page tree follows: whether a dictionary of the tree is a node whose kids
// hold its pages, or a page. `kids` is its /Kids with an array object it names already read in its
// place. /Type /Pages with a /Kids array is a node (an empty one holds no page), /Type /Page is a page
// whatever it carries, and any other dictionary is a node when its /Kids array lists something; the
// root's empty array is a tree without pages.
bool PDIsPageTreeNode(const PDValue* type, const PDValue* kids, bool root);

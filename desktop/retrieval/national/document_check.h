#pragma once
// The test a stored document of the French and Spanish retrievers must pass.
#include <string>

// A document is kept only when it begins with "%PDF" and is longer than this many bytes.
inline constexpr std::size_t kTriviallySmallDocument = 300;

// True when the bytes can be kept as a document.
bool plausible_pdf(const std::string& bytes);
// Checks the document file; a file that fails is deleted. True when a document that passes is there.
bool keep_plausible_pdf(const std::string& path);

// Prints docs/models.md as the model packages declare it.
#include <cstdio>

#include "tests/models/models_markdown.hpp"

int main() {
  const std::string doc = orvik::models::ModelsMarkdown();
  return std::fwrite(doc.data(), 1, doc.size(), stdout) == doc.size() ? 0 : 1;
}

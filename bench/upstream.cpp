// One --upstream gathering as tessaril-publish does it, with the benchmark server's root trusted
// (the tool trusts the system's roots alone), for bench/upstream.sh.
//   bench_upstream PACK ROOT_PEM MANIFEST_OUT [CACHE]
#include "publish/upstream.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

int main(int argc, char** argv) {
  using namespace tessaril;
  if (argc != 4 && argc != 5) return 2;
  std::ifstream root(argv[2]);
  std::stringstream pem;
  pem << root.rdbuf();
  publish::UpstreamOptions options;
  options.client.extraRootPem = pem.str();
  if (argc == 5) options.cacheDir = argv[4];
  Result<publish::Upstream> up = publish::gatherUpstream(argv[1], options, {}, {});
  if (!up) {
    std::fprintf(stderr, "%s\n", up.error().text().c_str());
    return 1;
  }
  for (const publish::Refusal& r : up->refusals) {
    std::fprintf(stderr, "refusé: %s: %s\n", r.relative.c_str(), r.reason.c_str());
  }
  if (!up->refusals.empty()) return 1;
  std::ofstream(argv[3]) << publish::renderManifest({"bench", up->files});
  std::fprintf(stderr, "%zu fetched, %zu from the cache\n", up->fetched, up->cached);
  return 0;
}

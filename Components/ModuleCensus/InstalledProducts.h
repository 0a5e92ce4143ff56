// The suite's installed products, from the package database: installed packages whose
// name, else whose maintainer, holds "Kelvo" (letter case ignored). A product's folder is
// the deepest folder that holds all the package's regular files; a package whose folder is
// not at least three levels deep (as /usr/lib/kelvo) has no folder of its own and is left
// out. The products keep the database's order.
#pragma once
#include <string>
#include <vector>

namespace KELvo::Census {

struct ProductEntry {
    std::string name;
    std::string folder;
    std::string version;
};

// The database is <state root>/var/lib/dpkg, read through dpkg-query; when that cannot be
// read the list is only shorter.
std::vector<ProductEntry> InstalledProducts();

// The deepest folder holding every one of the files (absolute paths), or empty.
std::string CommonFolder(const std::vector<std::string>& files);

} // namespace KELvo::Census

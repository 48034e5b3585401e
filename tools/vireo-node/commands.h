// The vireo-node commands. Each returns the program's exit code.
#pragma once

#include <string>
#include <vector>

namespace vnode {

using Args = std::vector<std::string>;

int CmdInit(const Args& args);
int CmdShow(const Args& args);
int CmdDiff(const Args& args);
int CmdRun(const Args& args);
int CmdDemo(const Args& args);
void PrintUsage();

// Prints the fields of `after` that differ from `before` ("nothing changed"
// when none); returns the number of differences.
int PrintRecordDiff(const std::vector<unsigned char>& before, const std::vector<unsigned char>& after,
                    bool doorInfo);

// Makes a node (records, directories, sample page.ini, tunes) from
// "--field value" settings; error text on failure, before anything is written.
std::string InitNode(const std::string& dir, const Args& settings, bool withSamples);

}  // namespace vnode

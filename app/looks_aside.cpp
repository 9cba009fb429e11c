/*
 * Name lookups run as thread pool jobs, tracked by ticket.
 */
#include "app/looks_aside.h"

namespace varnel {

LooksAside::Ticket LooksAside::Prepare(const std::string& name) {
  // Copies the name: the job may outlive the caller's string.
  return pool_.Prepare([&files = files_, name] { return files.LookUp(name.c_str()); });
}

void LooksAside::Send(const Ticket& look) { pool_.Send(look); }

const fileops::EntryInfo& LooksAside::Answer(const Ticket& look) { return pool_.Answer(look); }

}  // namespace varnel

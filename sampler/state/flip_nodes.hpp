// Changes of the partition: nodes moved between groups, groups opened,
// closed and relabelled, a whole partition put in place.  Each keeps every
// count and cached term of the state up to date (the bookkeeping check
// holds them to their recomputation).
#pragma once

#include <vector>

#include "sampler/model/terms.hpp"
#include "sampler/state/chain_state.hpp"

namespace rankgroups {

struct PartitionPieces;

// Moves nodes of one group to the group labelled `target` (num_groups for
// a new group).
void flip_nodes(ChainState& s, const std::vector<int>& nodes, int target);
void flip_nodes(ChainState& s, const int* nodes, int count, int target);
// The groups labelled r1 and r2 exchange labels.
void swap_groups(ChainState& s, int r1, int r2);

// A one-node move judged before it is made: the description-length terms
// that making it would leave, to the last bit (evaluate_node_flip).
struct NodeFlip {
    int node = -1;
    int target_slot = -1;
    Terms terms;
    double node_counts_norm_2;
};

// A node moving to another existing group while its own group keeps
// other members (and density_out needs no settling) can be evaluated
// first and made only when accepted, which is what a node move usually
// needs: most proposals are rejected.  evaluate_node_flip changes only
// the timers; apply_node_flip leaves the state exactly as
// flip_nodes(s, &node, 1, label of the target) would.
bool node_flip_is_plain(const ChainState& s, int node, int target_slot);
NodeFlip evaluate_node_flip(ChainState& s, int node, int target_slot);
// The same in two halves: the pieces of the two groups as they stand,
// which do not depend on the node, and the flip given them.  A caller
// that judges many nodes between the same two groups, in the same order
// of source and target and with the state unchanged in between, computes
// the pieces once; the flips come out the same to the last bit.
PartitionPieces pieces_before_flip(ChainState& s, int source_slot, int target_slot);
NodeFlip evaluate_node_flip(ChainState& s, int node, int target_slot, const PartitionPieces& before);
void apply_node_flip(ChainState& s, const NodeFlip& flip);
// What making and undoing the flip leaves besides the terms: the node
// last among its group's members, and the two groups' sums of scaled
// scores rounded through the move.  The classic single-site move used to
// make and undo every rejected move, and its later draws read both, so
// it keeps them exactly.
void leave_as_undone(ChainState& s, const NodeFlip& flip);

// The steps of a flip.
void take_out_pieces(ChainState& s, const PartitionPieces& pieces);
void put_back_pieces(ChainState& s, const PartitionPieces& pieces);
// With count_sizes false the caller updates group_sizes itself (once
// for a flip of many nodes).
void remove_from_group(ChainState& s, int node, bool count_sizes = true);
void add_to_group(ChainState& s, int node, int slot, bool count_sizes = true);
int open_group(ChainState& s);
void close_group(ChainState& s, int slot);
// Without density_out (a state that is not assortative) it follows
// density_in.
bool density_out_settled(const ChainState& s);
void settle_density_out(ChainState& s);

// Puts the partition with label labels[i] for node i (labels 0..K-1,
// every one used) in the state: membership, sizes, blocks and group
// sums recounted, and with recompute_terms the partition's terms too.
// The scores, the parameters and the outcome term, which no partition
// enters, are left as they are.
void set_partition(ChainState& s, const std::vector<int>& labels, bool recompute_terms);

}  // namespace rankgroups

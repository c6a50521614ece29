'use strict';
// Order and places among siblings. Siblings are ordered by position, then id; a node placed
// between two others takes a position between theirs, so that no other node has to change.

const compareSiblings = (a, b) => a.position - b.position || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

// The live children of a parent (null: the top level) that the outline shows, in order. Nodes in
// `exclude` (a Set of ids) are left out.
function orderedChildren(ws, parentId, exclude = new Set()) {
  return ws
    .childrenOf(parentId)
    .filter((node) => node.deleted === 0 && node.kind !== 'note' && !exclude.has(node.id))
    .sort(compareSiblings);
}

// Positions for `count` nodes placed in a row among `siblings` (ordered): after the sibling with
// id `afterId`, first when afterId is null, last when it is undefined. When the gap has become too
// narrow for distinct numbers, the siblings are renumbered 1, 2, 3… in their order (their order
// does not change, so their revisions stay); the renumbered copies come back in `renumbered`.
function positionsFor(siblings, afterId, count) {
  const compute = (list) => {
    const index = afterId === undefined ? list.length - 1 : afterId === null ? -1 : list.findIndex((s) => s.id === afterId);
    const prev = index >= 0 ? list[index].position : null;
    const next = index + 1 < list.length ? list[index + 1].position : null;
    let lo;
    let hi;
    if (prev === null && next === null) [lo, hi] = [0, count + 1];
    else if (prev === null) [lo, hi] = [next - count - 1, next];
    else if (next === null) [lo, hi] = [prev, prev + count + 1];
    else [lo, hi] = [prev, next];
    const positions = [];
    for (let i = 1; i <= count; i++) positions.push(lo + ((hi - lo) * i) / (count + 1));
    const distinct = positions.every((p, i) => p > lo && p < hi && (i === 0 || p > positions[i - 1]));
    return distinct ? positions : null;
  };
  const positions = compute(siblings);
  if (positions) return { positions, renumbered: [] };
  const renumbered = siblings.map((sibling, i) => ({ ...sibling, position: i + 1 }));
  return { positions: compute(renumbered), renumbered };
}

// Every node below `rootId` (not the root itself), in depth-first order.
function descendantsOf(ws, rootId) {
  const found = [];
  const seen = new Set([rootId]);
  const stack = ws.childrenOf(rootId);
  while (stack.length) {
    const node = stack.pop();
    if (seen.has(node.id)) continue;
    seen.add(node.id);
    found.push(node);
    stack.push(...ws.childrenOf(node.id));
  }
  return found;
}

// Whether `nodeId` or one of its ancestors is in `ids`.
function withinAny(ws, nodeId, ids) {
  const seen = new Set();
  let current = nodeId;
  while (current !== null && current !== undefined && !seen.has(current)) {
    if (ids.has(current)) return true;
    seen.add(current);
    current = ws.nodes.get(current)?.parent_id ?? null;
  }
  return false;
}

module.exports = { orderedChildren, positionsFor, descendantsOf, withinAny, compareSiblings };

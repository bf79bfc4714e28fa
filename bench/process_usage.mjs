// CPU time and memory of a process and everything it started (Chromium's renderers,
// GPU and audio processes), read from /proc, for the benchmarks that compare with it.
import { readFileSync, readdirSync } from 'node:fs';

export const TICKS_PER_SECOND = 100;
const PAGE_SIZE = 4096;

/** The process and all its descendants. */
function processTree(rootPid) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {}
  }
  const tree = new Set([rootPid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, parent] of parents) {
      if (tree.has(parent) && !tree.has(pid)) {
        tree.add(pid);
        grew = true;
      }
    }
  }
  return [...tree];
}

/** Proportional set size in MB: shared pages counted once over the processes that share them. */
function pssMb(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  return Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0) / 1000;
}

/**
 * Clock ticks used so far, resident memory (RSS summed, MB) and proportional memory
 * (PSS summed, MB) of `rootPid` and its descendants, or of the descendants only.
 */
export function treeUsage(rootPid, { withRoot = true } = {}) {
  let ticks = 0;
  let rssPages = 0;
  let pss = 0;
  for (const pid of processTree(rootPid)) {
    if (pid === rootPid && !withRoot) continue;
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
      rssPages += Number(fields[21]);
      pss += pssMb(pid);
    } catch {}
  }
  return { ticks, rssMb: (rssPages * PAGE_SIZE) / 1e6, pssMb: pss };
}

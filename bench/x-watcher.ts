// Real X input and screen grabs through e2e-xhelper's watcher, for timing how long the window
// takes to show the answer to an input.
import { spawn, type ChildProcess } from 'node:child_process';
import { createInterface } from 'node:readline';
import { XHELPER } from '../e2e/harness';

/** The watcher: XTest input and screen grabs, one command and one answer a line. */
export class Watcher {
  private readonly proc: ChildProcess;
  private readonly answers: string[] = [];
  private waiting: ((line: string) => void) | null = null;
  private failed: () => void = () => undefined;

  constructor(env: NodeJS.ProcessEnv) {
    this.proc = spawn(XHELPER, ['watch'], { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'inherit'] });
    createInterface({ input: this.proc.stdout! }).on('line', (line) => {
      if (this.waiting) {
        const w = this.waiting;
        this.waiting = null;
        w(line);
      } else this.answers.push(line);
    });
    this.proc.on('exit', () => this.failed());
  }

  ask(command: string): Promise<string> {
    return new Promise((res, rej) => {
      if (this.proc.exitCode !== null) rej(new Error(`the X watcher has ended before: ${command}`));
      this.failed = () => rej(new Error(`the X watcher ended at: ${command}`));
      this.waiting = res;
      this.proc.stdin!.write(`${command}\n`);
    });
  }

  stop(): void {
    this.proc.kill();
  }
}

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const centre = (b: Box) => `${Math.round(b.x + b.w / 2)} ${Math.round(b.y + b.h / 2)}`;
export const region = (b: Box) => `${b.x} ${b.y} ${b.w} ${b.h}`;

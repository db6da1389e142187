import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
// The shell's bridge module fixes `inApp` as it is evaluated, before anything below runs.
import { HELP_HTML, initShell } from './shell';
import { Root } from './app/MixerApp';
import './style/index.css';
import config from '../../app.config.json';

// Older web views lack Array.prototype.at; the application reads the last timeline slot with it.
if (typeof Array.prototype.at !== 'function') {
  Object.defineProperty(Array.prototype, 'at', {
    configurable: true,
    writable: true,
    value: function at<T>(this: T[], index: number): T | undefined {
      const whole = Math.trunc(Number(index)) || 0;
      const i = whole < 0 ? this.length + whole : whole;
      return i >= 0 && i < this.length ? this[i] : undefined;
    },
  });
}

void initShell({ help: HELP_HTML, fallbackInfo: { name: config.productName, short: config.shortName } });

const container = document.getElementById('root');
if (container) {
  createRoot(container).render(
    <StrictMode>
      <Root />
    </StrictMode>,
  );
}

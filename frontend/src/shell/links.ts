import { errorText, inApp, invokeHost } from './bridge';
import { toast } from './toast';

/** Opens a web or mail address: through the host (which may refuse it), or in a new tab. */
export async function openLink(address: string): Promise<void> {
  if (!inApp) {
    window.open(address, '_blank', 'noopener');
    return;
  }
  try {
    await invokeHost('open_link', { url: address });
  } catch (err) {
    toast(errorText(err));
  }
}
